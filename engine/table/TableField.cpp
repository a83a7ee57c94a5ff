// The field objects of the table component: typed reads and writes of one field of the component's
// current buffer (the record being edited or inserted, else the cursor's current record). BLOB values
// written are held by the component until the record is posted; reading one while editing gives the
// pending value.
#include "engine/record/FieldValue.h"
#include "engine/table/EngineTableImpl.h"
#include "platform/WideText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace crvnt {

namespace {

bool IsIntegerType(uint8_t t) {
    return t == dtSmallInt || t == dtInteger || t == dtWord || t == dtLargeInt || t == dtBoolean ||
           t == dtDate || t == dtTime;
}
bool IsFloatType(uint8_t t) {
    return t == dtFloat || t == dtBCD || t == dtTimeStamp;
}
bool IsDateType(uint8_t t) {
    return t == dtDate || t == dtTime || t == dtTimeStamp;
}

[[noreturn]] void InvalidValue(const std::string& value, const std::string& field) {
    throw EDatasetError("'" + value + "' is not a valid value for field '" + field + "'");
}

// A field's text read as a number by parse (strtoll or strtod); text that is not wholly a number is
// not a valid value for the field.
template <typename TParse> auto ParseText(const std::string& text, const std::string& field, TParse parse) {
    char* end = nullptr;
    const auto v = parse(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0') {
        InvalidValue(text, field);
    }
    return v;
}

std::string FloatText(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    // The shortest form that reads back exactly.
    for (int prec = 1; prec <= 17; ++prec) {
        char b[64];
        std::snprintf(b, sizeof b, "%.*g", prec, v);
        if (std::strtod(b, nullptr) == v) {
            return b;
        }
    }
    return buf;
}

} // namespace

// One field of the table, reading and writing the component's current buffer.
class TTableField final : public TEngineField {
public:
    TTableField(TEngineTable::TImpl& table, int index) : T(table), Index(index) {}

    const TEngineFieldDefinition& Def() const { return T.Cursor->Fields()[static_cast<size_t>(Index)]; }
    const uint8_t* Rec() const { return T.Buffer().data(); }
    uint8_t* WRec() {
        T.RequireEditing(Def().FieldName);
        T.Modified = true;
        return T.EditBuffer.data();
    }

    const std::string& FieldName() const override { return Def().FieldName; }
    uint8_t DataType() const override { return Def().DataType; }
    uint8_t SubType() const override { return Def().SubType; }
    int Size() const override {
        const auto& d = Def();
        return IsSizedType(d.DataType) ? d.Length : 0;
    }

    bool IsNull() const override {
        const auto& d = Def();
        if (d.IsBlob()) {
            auto it = T.BlobChanges.find(Index);
            if (it != T.BlobChanges.end() && IsEditing()) {
                return IsFieldNull(d, T.EditBuffer.data());
            }
        }
        return IsFieldNull(d, Rec());
    }

    void Clear() override {
        const auto& d = Def();
        uint8_t* r = WRec();
        if (d.IsBlob()) {
            // The chain stays attached to the record (it is emptied when the record is posted).
            SetFieldNullFlag(d, r, false);
            T.BlobChanges[Index] = std::string();
            return;
        }
        SetFieldNull(d, r);
    }

    int64_t AsInteger() const override {
        const auto& d = Def();
        if (IsFieldNull(d, Rec())) {
            return 0;
        }
        if (IsIntegerType(d.DataType) || IsFloatType(d.DataType)) {
            return GetFieldInteger(d, Rec());
        }
        return ParseText(AsString(), d.FieldName,
                         [](const char* text, char** end) { return std::strtoll(text, end, 10); });
    }

    double AsFloat() const override {
        const auto& d = Def();
        if (IsFieldNull(d, Rec())) {
            return 0.0;
        }
        if (IsDateType(d.DataType)) {
            return GetFieldDateTime(d, Rec());
        }
        if (IsIntegerType(d.DataType) || IsFloatType(d.DataType)) {
            return GetFieldFloat(d, Rec());
        }
        return ParseText(AsString(), d.FieldName,
                         [](const char* text, char** end) { return std::strtod(text, end); });
    }

    bool AsBoolean() const override {
        const auto& d = Def();
        if (IsFieldNull(d, Rec())) {
            return false;
        }
        if (d.DataType == dtBoolean) {
            return GetFieldBoolean(d, Rec());
        }
        if (IsIntegerType(d.DataType) || IsFloatType(d.DataType)) {
            return GetFieldFloat(d, Rec()) != 0.0;
        }
        const std::string s = UpperEngineText(AsString());
        if (s == "TRUE" || s == "T" || s == "YES" || s == "Y" || s == "1") {
            return true;
        }
        if (s == "FALSE" || s == "F" || s == "NO" || s == "N" || s == "0" || s.empty()) {
            return false;
        }
        InvalidValue(s, d.FieldName);
    }

    std::string AsString() const override {
        const auto& d = Def();
        if (d.IsBlob()) {
            // A wide memo holds UTF-16LE text; its text is given as UTF-8 like a wide string's.
            return d.SubType == stMemo2 ? Utf16LEBytesToUtf8(AsBlob()) : AsBlob();
        }
        if (IsFieldNull(d, Rec())) {
            return std::string();
        }
        if (d.DataType == dtString) {
            return GetFieldString(d, Rec());
        }
        if (d.DataType == dtBytes || d.DataType == dtVarBytes) {
            const auto bytes = GetFieldBytes(d, Rec());
            return std::string(bytes.begin(), bytes.end());
        }
        if (d.DataType == dtFloat) {
            return FloatText(GetFieldFloat(d, Rec()));
        }
        return FieldValueText(d, Rec());
    }

    double AsDateTime() const override {
        const auto& d = Def();
        if (IsFieldNull(d, Rec())) {
            return 0.0;
        }
        if (IsDateType(d.DataType)) {
            return GetFieldDateTime(d, Rec());
        }
        return AsFloat();
    }

    std::string AsBlob() const override {
        const auto& d = Def();
        if (!d.IsBlob()) {
            return AsString();
        }
        if (IsEditing()) {
            auto it = T.BlobChanges.find(Index);
            if (it != T.BlobChanges.end()) {
                return it->second;
            }
        }
        const auto& buf = T.Buffer();
        if (IsFieldNull(d, buf.data()) || !T.Cursor) {
            return std::string();
        }
        return T.Cursor->ReadBlob(Index, buf);
    }

    TEngineValue Value() const override {
        const auto& d = Def();
        if (IsNull()) {
            return std::monostate{};
        }
        switch (d.DataType) {
        case dtString:
        case dtBytes:
        case dtVarBytes:
        case dtBlob:
            return AsString();
        case dtBoolean:
            return AsBoolean();
        case dtDate:
        case dtTime:
        case dtTimeStamp:
            return AsDateTime();
        case dtFloat:
        case dtBCD:
            return AsFloat();
        default:
            return AsInteger();
        }
    }

    void SetInteger(int64_t v) override {
        const auto& d = Def();
        if (IsIntegerType(d.DataType) && !IsDateType(d.DataType)) {
            NamingTable([&] { SetFieldInteger(d, WRec(), v); });
        } else if (IsFloatType(d.DataType) && d.DataType != dtTimeStamp) {
            NamingTable([&] { SetFieldFloat(d, WRec(), static_cast<double>(v)); });
        } else {
            SetString(std::to_string(v));
        }
    }

    void SetFloat(double v) override {
        const auto& d = Def();
        if (!std::isfinite(v)) {
            InvalidValue(FloatText(v), d.FieldName);
        }
        if (IsDateType(d.DataType)) {
            NamingTable([&] { SetFieldDateTime(d, WRec(), v); });
        } else if (IsIntegerType(d.DataType) || IsFloatType(d.DataType)) {
            NamingTable([&] { SetFieldFloat(d, WRec(), v); });
        } else {
            SetString(FloatText(v));
        }
    }

    void SetBoolean(bool v) override {
        const auto& d = Def();
        if (d.DataType == dtBoolean) {
            SetFieldBoolean(d, WRec(), v);
        } else if (IsIntegerType(d.DataType) || IsFloatType(d.DataType)) {
            SetInteger(v ? 1 : 0);
        } else {
            SetString(v ? "TRUE" : "FALSE");
        }
    }

    void SetString(const std::string& v) override {
        const auto& d = Def();
        if (d.IsBlob()) {
            SetBlob(d.SubType == stMemo2 ? Utf8ToUtf16LEBytes(v) : v);
            return;
        }
        if (d.DataType == dtString) {
            SetFieldString(d, WRec(), v);
            return;
        }
        if (d.DataType == dtBytes || d.DataType == dtVarBytes) {
            SetFieldBytes(d, WRec(), v.data(), v.size());
            return;
        }
        if (v.empty()) {
            Clear();
            return;
        }
        uint8_t* r = WRec();
        if (!SetFieldFromText(d, r, v)) {
            InvalidValue(v, d.FieldName);
        }
    }

    void SetDateTime(double v) override {
        const auto& d = Def();
        if (IsDateType(d.DataType)) {
            if (!std::isfinite(v)) {
                InvalidValue(FloatText(v), d.FieldName);
            }
            NamingTable([&] { SetFieldDateTime(d, WRec(), v); });
        } else {
            SetFloat(v);
        }
    }

    void SetBlob(const std::string& bytes) override {
        const auto& d = Def();
        if (!d.IsBlob()) {
            SetString(bytes);
            return;
        }
        uint8_t* r = WRec();
        SetFieldNullFlag(d, r, true);
        T.BlobChanges[Index] = bytes;
    }

    void SetValue(const TEngineValue& v) override {
        std::visit(
            [this](const auto& x) {
                using X = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<X, std::monostate>) {
                    Clear();
                } else if constexpr (std::is_same_v<X, int64_t>) {
                    SetInteger(x);
                } else if constexpr (std::is_same_v<X, double>) {
                    SetFloat(x);
                } else if constexpr (std::is_same_v<X, bool>) {
                    SetBoolean(x);
                } else {
                    SetString(x);
                }
            },
            v);
    }

private:
    bool IsEditing() const { return T.Editing(); }

    // The value setters of a record buffer know the field but not the table: a value out of the
    // field's range (9730/9731) is reported here with the name of the table it belongs to.
    template <typename TSet> void NamingTable(TSet&& set) {
        try {
            set();
        } catch (const EEngineError& e) {
            if ((e.ErrorCode == ERR_MIN_VALUE || e.ErrorCode == ERR_MAX_VALUE) && e.ErrorTableName.empty() &&
                T.Cursor) {
                throw EEngineError::Field(e.ErrorCode, e.ErrorFieldName, T.Cursor->TableName());
            }
            throw;
        }
    }

    TEngineTable::TImpl& T;
    int Index;
};

std::unique_ptr<TEngineField> MakeTableField(TEngineTable::TImpl& table, int index) {
    return std::make_unique<TTableField>(table, index);
}

} // namespace crvnt
