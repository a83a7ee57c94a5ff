// Conversion of cursor values to the fields of a record buffer.
#include "engine/table/CursorValue.h"

#include "engine/record/FieldValue.h"
#include "engine/table/DatasetTypes.h"

#include <cmath>
#include <cstdio>

namespace crvnt {

namespace {

bool IsIntegerLike(uint8_t t) {
    return t == dtSmallInt || t == dtInteger || t == dtWord || t == dtLargeInt || t == dtBoolean ||
           t == dtDate || t == dtTime;
}

} // namespace

std::string CursorValueText(const TCursorValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) {
        return *s;
    }
    if (const auto* i = std::get_if<int64_t>(&v)) {
        return std::to_string(*i);
    }
    if (const auto* d = std::get_if<double>(&v)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", *d);
        return buf;
    }
    if (const auto* b = std::get_if<bool>(&v)) {
        return *b ? "TRUE" : "FALSE";
    }
    return {};
}

void StoreCursorValue(const TEngineFieldDefinition& f, uint8_t* rec, const TCursorValue& v) {
    auto invalid = [&]() {
        throw EDatasetError("'" + CursorValueText(v) + "' is not a valid value for field '" + f.FieldName +
                            "'");
    };
    if (std::holds_alternative<std::monostate>(v)) {
        SetFieldNull(f, rec);
        return;
    }
    if (f.DataType == dtString) {
        SetFieldString(f, rec, CursorValueText(v));
        return;
    }
    if (f.DataType == dtBytes || f.DataType == dtVarBytes) {
        const std::string s = CursorValueText(v);
        SetFieldBytes(f, rec, s.data(), s.size());
        return;
    }
    if (f.DataType == dtBlob) {
        invalid();
    }
    if (const auto* i = std::get_if<int64_t>(&v)) {
        if (IsIntegerLike(f.DataType) && f.DataType != dtDate && f.DataType != dtTime) {
            SetFieldInteger(f, rec, *i);
        } else if (f.DataType == dtDate || f.DataType == dtTime || f.DataType == dtTimeStamp) {
            SetFieldDateTime(f, rec, static_cast<double>(*i));
        } else {
            SetFieldFloat(f, rec, static_cast<double>(*i));
        }
        return;
    }
    if (const auto* d = std::get_if<double>(&v)) {
        if (!std::isfinite(*d)) {
            invalid();
        }
        if (f.DataType == dtDate || f.DataType == dtTime || f.DataType == dtTimeStamp) {
            SetFieldDateTime(f, rec, *d);
        } else {
            SetFieldFloat(f, rec, *d);
        }
        return;
    }
    if (const auto* b = std::get_if<bool>(&v)) {
        if (f.DataType == dtBoolean) {
            SetFieldBoolean(f, rec, *b);
        } else {
            SetFieldInteger(f, rec, *b ? 1 : 0);
        }
        return;
    }
    if (!SetFieldFromText(f, rec, std::get<std::string>(v))) {
        invalid();
    }
}

} // namespace crvnt
