// JSON shapes of the table utility (see the README section "Table utility").
#include "app/cli/TableDefinitionIO.h"

#include "engine/record/FieldDefinition.h"
#include "platform/CodePage.h"
#include "platform/WideText.h"

#include <algorithm>
#include <array>
#include <optional>

namespace crvnt {

using nlohmann::json;

namespace {

struct TTypeName {
    const char* Name;
    uint8_t DataType;
    uint8_t SubType;
};

// Names in the order they are looked up: the first entry of a data type is its plain form.
constexpr std::array<TTypeName, 22> TypeNames{{
    {"VARCHAR", dtString, stNone},    {"CHAR", dtString, stFixedChar},    {"WIDECHAR", dtString, stWideChar},
    {"GUID", dtString, stGUID},       {"DATE", dtDate, stNone},           {"BLOB", dtBlob, stNone},
    {"MEMO", dtBlob, stMemo},         {"FMTMEMO", dtBlob, stFmtMemo},     {"WIDEMEMO", dtBlob, stMemo2},
    {"GRAPHIC", dtBlob, stGraphic},   {"BOOLEAN", dtBoolean, stNone},     {"SMALLINT", dtSmallInt, stNone},
    {"INTEGER", dtInteger, stNone},   {"AUTOINC", dtInteger, stAutoInc},  {"FLOAT", dtFloat, stNone},
    {"MONEY", dtFloat, stMoney},      {"DECIMAL", dtBCD, stNone},         {"BYTES", dtBytes, stNone},
    {"TIME", dtTime, stNone},         {"TIMESTAMP", dtTimeStamp, stNone}, {"WORD", dtWord, stNone},
    {"VARBYTES", dtVarBytes, stNone},
}};

constexpr TTypeName LargeIntName{"LARGEINT", dtLargeInt, stNone};

std::string ToUtf8(const std::string& s) {
    return Win1252ToUtf8(s);
}
std::string FromUtf8(const std::string& s) {
    return Utf8ToWin1252(s);
}

// UTF-8 text for a narrow (Windows-1252) engine text; what names it says where it goes.
std::string NarrowText(const std::string& utf8, const std::string& what) {
    RequireWin1252(utf8, what);
    return Utf8ToWin1252(utf8);
}

template <typename T> T Member(const json& j, const char* name, const std::string& where, T fallback) {
    auto it = j.find(name);
    if (it == j.end() || it->is_null()) {
        return fallback;
    }
    try {
        return it->get<T>();
    } catch (const json::exception&) {
        throw ETableJsonError(where + ": member \"" + name + "\" has the wrong kind of value");
    }
}

std::string TextMember(const json& j, const char* name, const std::string& where) {
    return NarrowText(Member<std::string>(j, name, where, std::string()),
                      where + ": member \"" + name + "\"");
}

template <typename T>
T NumberMember(const json& j, const char* name, const std::string& where, T fallback, int64_t lo,
               int64_t hi) {
    const int64_t v = Member<int64_t>(j, name, where, static_cast<int64_t>(fallback));
    if (v < lo || v > hi) {
        throw ETableJsonError(where + ": member \"" + name + "\" is out of range (" + std::to_string(lo) +
                              ".." + std::to_string(hi) + ")");
    }
    return static_cast<T>(v);
}

json IndexToJson(const TIndexDefinition& ix, bool primary) {
    json j = json::object();
    if (!primary) {
        j["name"] = ToUtf8(ix.Name);
    }
    json fields = json::array();
    for (const auto& f : ix.Fields) {
        fields.push_back(ToUtf8(f));
    }
    j["fields"] = fields;
    bool anyDescending = false;
    for (bool d : ix.Descending) {
        anyDescending = anyDescending || d;
    }
    if (anyDescending) {
        j["descending"] = ix.Descending;
    }
    if (!primary) {
        j["unique"] = ix.Unique;
    }
    j["caseInsensitive"] = ix.CaseInsensitive;
    j["compression"] = ix.Compression;
    j["noKeyStatistics"] = ix.NoKeyStatistics;
    // Written only when they differ from what create derives, so that plain indexes read as before.
    const bool allDescending =
        !ix.Descending.empty() &&
        std::all_of(ix.Descending.begin(), ix.Descending.end(), [](bool d) { return d; });
    if (ix.KeyDescending && *ix.KeyDescending != allDescending) {
        j["keyDescending"] = *ix.KeyDescending;
    }
    if (ix.KeyForeign || ix.KeyForeignRule != 0 || !ix.KeyForeignTable.empty()) {
        j["foreignKey"] = {
            {"enabled", ix.KeyForeign}, {"rule", ix.KeyForeignRule}, {"table", ToUtf8(ix.KeyForeignTable)}};
    }
    return j;
}

TIndexDefinition IndexFromJson(const json& j, bool primary, const std::string& where) {
    if (!j.is_object()) {
        throw ETableJsonError(where + ": an index must be a JSON object");
    }
    TIndexDefinition ix;
    if (!primary) {
        ix.Name = TextMember(j, "name", where);
        if (TrimEngineName(ix.Name).empty()) {
            throw ETableJsonError(where + ": a secondary index needs a \"name\"");
        }
    }
    auto fields = j.find("fields");
    if (fields != j.end()) {
        if (!fields->is_array()) {
            throw ETableJsonError(where + ": \"fields\" must be an array of field names");
        }
        for (const auto& f : *fields) {
            if (!f.is_string()) {
                throw ETableJsonError(where + ": \"fields\" must be an array of field names");
            }
            ix.Fields.push_back(NarrowText(f.get<std::string>(), where + ": \"fields\""));
        }
    }
    auto desc = j.find("descending");
    if (desc != j.end() && !desc->is_null()) {
        if (desc->is_boolean()) {
            ix.Descending.assign(ix.Fields.size(), desc->get<bool>());
        } else if (desc->is_array()) {
            for (const auto& d : *desc) {
                if (!d.is_boolean()) {
                    throw ETableJsonError(where + ": \"descending\" must be true/false or an array of them");
                }
                ix.Descending.push_back(d.get<bool>());
            }
        } else {
            throw ETableJsonError(where + ": \"descending\" must be true/false or an array of them");
        }
    }
    ix.Unique = primary || Member<bool>(j, "unique", where, false);
    ix.CaseInsensitive = Member<bool>(j, "caseInsensitive", where, false);
    ix.Compression = NumberMember<uint8_t>(j, "compression", where, 0, 0, 3);
    ix.NoKeyStatistics = Member<bool>(j, "noKeyStatistics", where, false);
    if (j.contains("keyDescending") && !j["keyDescending"].is_null()) {
        ix.KeyDescending = Member<bool>(j, "keyDescending", where, false);
    }
    auto foreign = j.find("foreignKey");
    if (foreign != j.end() && !foreign->is_null()) {
        if (!foreign->is_object()) {
            throw ETableJsonError(where + ": \"foreignKey\" must be a JSON object");
        }
        const std::string fwhere = where + ", foreign key";
        ix.KeyForeign = Member<bool>(*foreign, "enabled", fwhere, false);
        ix.KeyForeignRule = NumberMember<uint8_t>(*foreign, "rule", fwhere, 0, 0, 255);
        ix.KeyForeignTable = TextMember(*foreign, "table", fwhere);
    }
    return ix;
}

// A set of character codes as JSON: single codes and [first, last] runs, in ascending order.
json CharacterSetToJson(const std::array<uint8_t, 32>& set) {
    auto has = [&](int c) { return ((set[static_cast<size_t>(c) >> 3] >> (c & 7)) & 1) != 0; };
    json runs = json::array();
    for (int c = 0; c < 256; ++c) {
        if (!has(c)) {
            continue;
        }
        int last = c;
        while (last + 1 < 256 && has(last + 1)) {
            ++last;
        }
        runs.push_back(last == c ? json(c) : json::array({c, last}));
        c = last;
    }
    return runs;
}

std::array<uint8_t, 32> CharacterSetFromJson(const json& j, const std::string& where) {
    std::array<uint8_t, 32> set{};
    const std::string wrong = where + " must be an array of character codes 0..255 and [first, last] runs";
    if (!j.is_array()) {
        throw ETableJsonError(wrong);
    }
    for (const auto& item : j) {
        const bool run = item.is_array() && item.size() == 2;
        const json& first = run ? item[0] : item;
        const json& last = run ? item[1] : item;
        if (!first.is_number_integer() || !last.is_number_integer()) {
            throw ETableJsonError(wrong);
        }
        const int64_t from = first.get<int64_t>();
        const int64_t to = last.get<int64_t>();
        if (from < 0 || to > 255 || from > to) {
            throw ETableJsonError(wrong);
        }
        for (int64_t c = from; c <= to; ++c) {
            set[static_cast<size_t>(c) >> 3] |= static_cast<uint8_t>(1u << (c & 7));
        }
    }
    return set;
}

json TextParametersToJson(const TTextIndexParameters& p) {
    json words = json::array();
    for (const auto& w : p.StopWords) {
        words.push_back(ToUtf8(w));
    }
    return {{"storedInIndexFile", true},
            {"stopWords", words},
            {"separators", CharacterSetToJson(p.Separators)},
            {"wordCharacters", CharacterSetToJson(p.WordChars)}};
}

std::optional<TTextIndexParameters> TextParametersFromJson(const json& j) {
    const std::string where = "\"textIndexParameters\"";
    if (!j.is_object()) {
        throw ETableJsonError(where + " must be a JSON object");
    }
    if (!Member<bool>(j, "storedInIndexFile", where, true)) {
        if (j.size() > 1) {
            throw ETableJsonError(where + ": parameters that are not stored in the index file are the "
                                          "defaults; give none of them");
        }
        return std::nullopt;
    }
    for (const char* name : {"stopWords", "separators", "wordCharacters"}) {
        if (!j.contains(name)) {
            throw ETableJsonError(where + " needs \"" + std::string(name) + "\"");
        }
    }
    TTextIndexParameters p;
    if (!j["stopWords"].is_array()) {
        throw ETableJsonError(where + ": \"stopWords\" must be an array of words");
    }
    for (const auto& w : j["stopWords"]) {
        if (!w.is_string()) {
            throw ETableJsonError(where + ": \"stopWords\" must be an array of words");
        }
        p.StopWords.push_back(NarrowText(w.get<std::string>(), where + ", stop word"));
    }
    p.Separators = CharacterSetFromJson(j["separators"], where + ": \"separators\"");
    p.WordChars = CharacterSetFromJson(j["wordCharacters"], where + ": \"wordCharacters\"");
    return p;
}

} // namespace

std::string FieldTypeJsonName(uint8_t dataType, uint8_t subType) {
    if (dataType == dtLargeInt) {
        return LargeIntName.Name;
    }
    const char* plain = nullptr;
    for (const auto& t : TypeNames) {
        if (t.DataType == dataType && t.SubType == subType) {
            return t.Name;
        }
        if (t.DataType == dataType && plain == nullptr) {
            plain = t.Name;
        }
    }
    return plain != nullptr ? plain : std::string();
}

bool FieldTypeFromJsonName(const std::string& name, uint8_t& dataType, uint8_t& subType) {
    const std::string upper = UpperEngineText(name);
    if (upper == LargeIntName.Name) {
        dataType = dtLargeInt;
        subType = stNone;
        return true;
    }
    for (const auto& t : TypeNames) {
        if (upper == t.Name) {
            dataType = t.DataType;
            subType = t.SubType;
            return true;
        }
    }
    return false;
}

json TableDefinitionToJson(const TTableDefinition& spec) {
    json j = json::object();
    j["name"] = ToUtf8(spec.Name);
    j["description"] = ToUtf8(spec.Description);
    j["localeID"] = spec.LocaleID;
    j["userMajorVersion"] = spec.UserMajorVersion;
    j["userMinorVersion"] = spec.UserMinorVersion;
    j["encrypted"] = !spec.Password.empty();
    j["indexPageSize"] = spec.IndexPageSize;
    j["blobBlockSize"] = spec.BlobBlockSize;
    j["lastAutoIncID"] = spec.LastAutoIncID;
    json fields = json::array();
    for (const auto& f : spec.Fields) {
        json jf = json::object();
        jf["name"] = ToUtf8(f.Name);
        const std::string typeName = FieldTypeJsonName(f.DataType, f.SubType);
        jf["type"] = typeName;
        uint8_t dt = 0;
        uint8_t st = 0;
        if (!FieldTypeFromJsonName(typeName, dt, st) || dt != f.DataType || st != f.SubType) {
            jf["dataType"] = f.DataType; // a type the names do not cover: keep the codes
            jf["subType"] = f.SubType;
        }
        if (f.DataType == dtString || f.DataType == dtBytes || f.DataType == dtVarBytes) {
            jf["length"] = f.Length;
        }
        if (f.DataType == dtBCD) {
            jf["decimals"] = f.Decimals;
        }
        if (f.Required) {
            jf["required"] = true;
        }
        if (!f.Default.empty()) {
            jf["default"] = ToUtf8(f.Default);
        }
        if (!f.Minimum.empty()) {
            jf["minimum"] = ToUtf8(f.Minimum);
        }
        if (!f.Maximum.empty()) {
            jf["maximum"] = ToUtf8(f.Maximum);
        }
        if (f.DataType == dtBlob) {
            jf["compression"] = f.Compression;
        }
        if (f.CharCase != 0) {
            jf["charCase"] = f.CharCase == 1 ? "lower" : "upper";
        }
        if (!f.Description.empty()) {
            jf["description"] = ToUtf8(f.Description);
        }
        if (f.Hidden) {
            jf["hidden"] = true;
        }
        fields.push_back(jf);
    }
    j["fields"] = fields;
    j["primary"] = IndexToJson(spec.Primary, true);
    json indexes = json::array();
    for (const auto& ix : spec.Indexes) {
        indexes.push_back(IndexToJson(ix, false));
    }
    j["indexes"] = indexes;
    json text = json::array();
    for (const auto& f : spec.TextIndexFields) {
        text.push_back(ToUtf8(f));
    }
    j["textIndexFields"] = text;
    if (spec.TextIndexParameters) {
        j["textIndexParameters"] = TextParametersToJson(*spec.TextIndexParameters);
    }
    return j;
}

TTableDefinition TableDefinitionFromJson(const json& j) {
    if (!j.is_object()) {
        throw ETableJsonError("the table definition must be a JSON object");
    }
    TTableDefinition spec;
    const std::string where = "table definition";
    spec.Name = TextMember(j, "name", where);
    if (spec.Name.empty()) {
        throw ETableJsonError("the table definition needs a \"name\"");
    }
    spec.Description = TextMember(j, "description", where);
    spec.LocaleID = Member<int32_t>(j, "localeID", where, 0);
    spec.UserMajorVersion = NumberMember<uint16_t>(j, "userMajorVersion", where, 0, 0, 65535);
    spec.UserMinorVersion = NumberMember<uint16_t>(j, "userMinorVersion", where, 0, 0, 65535);
    spec.IndexPageSize = NumberMember<uint32_t>(j, "indexPageSize", where, 4096, 0, 1 << 20);
    spec.BlobBlockSize = NumberMember<uint32_t>(j, "blobBlockSize", where, 512, 0, 1 << 20);
    spec.LastAutoIncID = NumberMember<int32_t>(j, "lastAutoIncID", where, 0, 0, INT32_MAX);
    auto fields = j.find("fields");
    if (fields == j.end() || !fields->is_array() || fields->empty()) {
        throw ETableJsonError("the table definition needs a non-empty \"fields\" array");
    }
    int n = 0;
    for (const auto& jf : *fields) {
        ++n;
        const std::string fwhere = "field " + std::to_string(n);
        if (!jf.is_object()) {
            throw ETableJsonError(fwhere + ": a field must be a JSON object");
        }
        TFieldDefinition f;
        f.Name = TextMember(jf, "name", fwhere);
        const std::string typeName = Member<std::string>(jf, "type", fwhere, std::string());
        if (jf.contains("dataType")) {
            f.DataType = NumberMember<uint8_t>(jf, "dataType", fwhere, 0, 1, 255);
            f.SubType = NumberMember<uint8_t>(jf, "subType", fwhere, 0, 0, 255);
        } else if (!FieldTypeFromJsonName(typeName, f.DataType, f.SubType)) {
            throw ETableJsonError(fwhere + " (" + ToUtf8(f.Name) + "): unknown \"type\" \"" + typeName +
                                  "\"");
        } else if (jf.contains("subType")) {
            f.SubType = NumberMember<uint8_t>(jf, "subType", fwhere, 0, 0, 255);
        }
        f.Length = NumberMember<uint16_t>(jf, "length", fwhere, 0, 0, 65535);
        f.Decimals = NumberMember<uint8_t>(jf, "decimals", fwhere, 0, 0, 32);
        f.Required = Member<bool>(jf, "required", fwhere, false);
        f.Default = TextMember(jf, "default", fwhere);
        f.Minimum = TextMember(jf, "minimum", fwhere);
        f.Maximum = TextMember(jf, "maximum", fwhere);
        f.Compression = NumberMember<uint8_t>(jf, "compression", fwhere, 0, 0, 9);
        const std::string cc = Member<std::string>(jf, "charCase", fwhere, "");
        if (cc.empty() || cc == "asis") {
            f.CharCase = 0;
        } else if (cc == "lower") {
            f.CharCase = 1;
        } else if (cc == "upper") {
            f.CharCase = 2;
        } else {
            throw ETableJsonError(fwhere + ": \"charCase\" must be \"asis\", \"lower\" or \"upper\"");
        }
        f.Description = TextMember(jf, "description", fwhere);
        f.Hidden = Member<bool>(jf, "hidden", fwhere, false);
        spec.Fields.push_back(std::move(f));
    }
    auto primary = j.find("primary");
    if (primary != j.end() && !primary->is_null()) {
        spec.Primary = IndexFromJson(*primary, true, "primary index");
    } else {
        spec.Primary.Unique = true;
    }
    auto indexes = j.find("indexes");
    if (indexes != j.end() && !indexes->is_null()) {
        if (!indexes->is_array()) {
            throw ETableJsonError("\"indexes\" must be an array");
        }
        int k = 0;
        for (const auto& ji : *indexes) {
            spec.Indexes.push_back(IndexFromJson(ji, false, "index " + std::to_string(++k)));
        }
    }
    auto text = j.find("textIndexFields");
    if (text != j.end() && !text->is_null()) {
        if (!text->is_array()) {
            throw ETableJsonError("\"textIndexFields\" must be an array of field names");
        }
        for (const auto& f : *text) {
            if (!f.is_string()) {
                throw ETableJsonError("\"textIndexFields\" must be an array of field names");
            }
            spec.TextIndexFields.push_back(NarrowText(f.get<std::string>(), "\"textIndexFields\""));
        }
    }
    auto params = j.find("textIndexParameters");
    if (params != j.end() && !params->is_null()) {
        spec.TextIndexParameters = TextParametersFromJson(*params);
    }
    return spec;
}

// --- records -------------------------------------------------------------------------------------------

namespace {

constexpr const char* WideEscapeMember = "utf16le";

bool IsWideText(const TEngineField& f) {
    return (f.DataType() == dtString && f.SubType() == stWideChar) ||
           (f.DataType() == dtBlob && f.SubType() == stMemo2);
}
bool IsNarrowText(const TEngineField& f) {
    return (f.DataType() == dtString && f.SubType() != stWideChar) ||
           (f.DataType() == dtBlob && (f.SubType() == stMemo || f.SubType() == stFmtMemo));
}
bool IsBinary(const TEngineField& f) {
    return f.DataType() == dtBytes || f.DataType() == dtVarBytes ||
           (f.DataType() == dtBlob && !IsWideText(f) && !IsNarrowText(f));
}

// A wide value as JSON: the UTF-8 of its units, or, when they hold a surrogate without a partner (or a
// wide memo an odd number of bytes), which UTF-8 cannot carry, {"utf16le": base64 of the stored bytes}.
json WideTextToJson(const TEngineField& f) {
    const std::string bytes =
        f.DataType() == dtBlob ? f.AsBlob() : UnitsToUtf16LEBytes(Utf8ToUtf16(f.AsString()));
    const std::u16string units = Utf16LEBytesToUnits(bytes);
    if (bytes.size() % 2 != 0 || FindUnpairedSurrogate(units) != std::u16string::npos) {
        return {{WideEscapeMember, Base64Encode(bytes)}};
    }
    return Utf16ToUtf8(units);
}

// The stored bytes of a {"utf16le": base64} value.
std::string WideEscapeBytes(const json& v, const std::string& field) {
    const auto it = v.find(WideEscapeMember);
    std::string bytes;
    if (v.size() != 1 || it == v.end() || !it->is_string() || !Base64Decode(it->get<std::string>(), bytes)) {
        throw ETableJsonError("field \"" + field + "\": an object value must be {\"" + WideEscapeMember +
                              "\": base64 of UTF-16LE bytes}");
    }
    return bytes;
}

// Checks one member of a record object (store false) or stores it too.
void MemberFromJson(TEngineField& f, const std::string& field, const json& v, bool store) {
    if (v.is_object() && IsWideText(f)) {
        const std::string bytes = WideEscapeBytes(v, field);
        if (store && f.DataType() == dtBlob) {
            f.SetBlob(bytes);
        } else if (store) {
            f.SetString(Utf16ToUtf8(Utf16LEBytesToUnits(bytes)));
        }
        return;
    }
    if (v.is_array() || v.is_object()) {
        throw ETableJsonError("field \"" + field + "\": arrays and objects are not field values");
    }
    if (v.is_string()) {
        const std::string& text = v.get_ref<const std::string&>();
        std::string bytes;
        if (IsBinary(f) && !Base64Decode(text, bytes)) {
            throw ETableJsonError("field \"" + field + "\": binary values must be base64 text");
        }
        if (IsNarrowText(f)) {
            RequireWin1252(text, "field \"" + field + "\"");
        }
        if (store) {
            if (IsBinary(f)) {
                f.SetBlob(bytes);
            } else {
                f.SetString(IsWideText(f) ? text : FromUtf8(text));
            }
        }
        return;
    }
    if (!store) {
        return;
    }
    if (v.is_null()) {
        f.Clear();
    } else if (v.is_boolean()) {
        f.SetBoolean(v.get<bool>());
    } else if (v.is_number_integer()) {
        f.SetInteger(v.get<int64_t>());
    } else {
        f.SetFloat(v.get<double>());
    }
}

void RecordMembers(TEngineTable& table, const json& j, bool store) {
    if (!j.is_object()) {
        throw ETableJsonError("a record must be a JSON object");
    }
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string name = FromUtf8(it.key());
        if (SameEngineName(name, RecordIDFieldName)) {
            continue;
        }
        TEngineField* f = table.FindField(name);
        if (f == nullptr) {
            throw ETableJsonError("unknown field \"" + it.key() + "\"");
        }
        MemberFromJson(*f, it.key(), it.value(), store);
    }
}

} // namespace

void RequireWin1252(const std::string& utf8, const std::string& what) {
    char32_t cp = 0;
    const size_t at = FindNonWin1252(utf8, cp);
    if (at == std::string::npos) {
        return;
    }
    const auto lead = static_cast<unsigned char>(utf8[at]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::string shown = cp == 0xFFFD ? std::string() : "\"" + utf8.substr(at, length) + "\" ";
    throw EUnstorableTextError(what + ": the character " + shown + "(" + CodePointName(cp) +
                               ") cannot be stored in Windows-1252");
}

json RecordToJson(TEngineTable& table) {
    json j = json::object();
    j["RecordID"] = table.RecordID();
    const int n = table.FieldCount();
    for (int i = 0; i < n; ++i) {
        TEngineField& f = table.Fields(i);
        const std::string name = ToUtf8(f.FieldName());
        if (f.IsNull()) {
            j[name] = nullptr;
        } else if (IsWideText(f)) {
            j[name] = WideTextToJson(f);
        } else if (IsNarrowText(f)) {
            j[name] = ToUtf8(f.DataType() == dtBlob ? f.AsBlob() : f.AsString());
        } else if (IsBinary(f)) {
            j[name] = Base64Encode(f.DataType() == dtBlob ? f.AsBlob() : f.AsString());
        } else {
            switch (f.DataType()) {
            case dtBoolean:
                j[name] = f.AsBoolean();
                break;
            case dtSmallInt:
            case dtInteger:
            case dtWord:
            case dtLargeInt:
                j[name] = f.AsInteger();
                break;
            case dtFloat:
                j[name] = f.AsFloat();
                break;
            default: // dates, times, timestamps and decimals as exact text
                j[name] = f.AsString();
                break;
            }
        }
    }
    return j;
}

void CheckRecordJson(TEngineTable& table, const json& j) {
    RecordMembers(table, j, false);
}

void RecordFromJson(TEngineTable& table, const json& j) {
    RecordMembers(table, j, true);
}

// --- base64 ---------------------------------------------------------------------------------------------

namespace {
constexpr char Base64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string Base64Encode(const std::string& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) |
                           (static_cast<uint8_t>(bytes[i + 1]) << 8) | static_cast<uint8_t>(bytes[i + 2]);
        out += Base64Chars[(v >> 18) & 63];
        out += Base64Chars[(v >> 12) & 63];
        out += Base64Chars[(v >> 6) & 63];
        out += Base64Chars[v & 63];
    }
    if (i < bytes.size()) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) {
            v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        }
        out += Base64Chars[(v >> 18) & 63];
        out += Base64Chars[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? Base64Chars[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool Base64Decode(const std::string& text, std::string& out) {
    out.clear();
    // Padding is optional: a text without it is read as if the "=" were there.
    std::string padded = text;
    if (padded.size() % 4 == 1) {
        return false; // no group of base64 ends in a single character
    }
    if (padded.size() % 4 != 0 && padded.find('=') == std::string::npos) {
        padded.append(4 - padded.size() % 4, '=');
    }
    if (padded.size() % 4 != 0) {
        return false;
    }
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    for (size_t i = 0; i < padded.size(); i += 4) {
        const bool last = i + 4 == padded.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = padded[i + static_cast<size_t>(k)];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
            } else if (pad > 0 || (v[k] = value(c)) < 0) {
                return false;
            }
        }
        const uint32_t n = (static_cast<uint32_t>(v[0]) << 18) | (static_cast<uint32_t>(v[1]) << 12) |
                           (static_cast<uint32_t>(v[2]) << 6) | static_cast<uint32_t>(v[3]);
        out += static_cast<char>((n >> 16) & 0xFF);
        if (pad < 2) {
            out += static_cast<char>((n >> 8) & 0xFF);
        }
        if (pad < 1) {
            out += static_cast<char>(n & 0xFF);
        }
    }
    return true;
}

} // namespace crvnt
