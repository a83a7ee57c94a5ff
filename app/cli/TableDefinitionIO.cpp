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

} // namespace crvnt
