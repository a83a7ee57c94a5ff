// JSON shapes of the table utility (see the README section "Table utility").
#include "app/cli/TableDefinitionIO.h"

#include "engine/record/FieldDefinition.h"
#include "platform/CodePage.h"

#include <array>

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
    return FromUtf8(Member<std::string>(j, name, where, std::string()));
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
            ix.Fields.push_back(FromUtf8(f.get<std::string>()));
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
    return ix;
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
            spec.TextIndexFields.push_back(FromUtf8(f.get<std::string>()));
        }
    }
    return spec;
}

// --- records -------------------------------------------------------------------------------------------

json RecordToJson(TEngineTable& table) {
    json j = json::object();
    j["RecordID"] = table.RecordID();
    const int n = table.FieldCount();
    for (int i = 0; i < n; ++i) {
        TEngineField& f = table.Fields(i);
        const std::string name = ToUtf8(f.FieldName());
        if (f.IsNull()) {
            j[name] = nullptr;
            continue;
        }
        switch (f.DataType()) {
        case dtString:
            j[name] = ToUtf8(f.AsString());
            break;
        case dtBlob:
            if (f.SubType() == stMemo || f.SubType() == stFmtMemo || f.SubType() == stMemo2) {
                j[name] = ToUtf8(f.AsBlob());
            } else {
                j[name] = Base64Encode(f.AsBlob());
            }
            break;
        case dtBytes:
        case dtVarBytes:
            j[name] = Base64Encode(f.AsString());
            break;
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
    return j;
}

void RecordFromJson(TEngineTable& table, const json& j) {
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
        const json& v = it.value();
        const bool binary = f->DataType() == dtBytes || f->DataType() == dtVarBytes ||
                            (f->DataType() == dtBlob && f->SubType() != stMemo && f->SubType() != stFmtMemo &&
                             f->SubType() != stMemo2);
        if (v.is_null()) {
            f->Clear();
        } else if (v.is_boolean()) {
            f->SetBoolean(v.get<bool>());
        } else if (v.is_number_integer()) {
            f->SetInteger(v.get<int64_t>());
        } else if (v.is_number()) {
            f->SetFloat(v.get<double>());
        } else if (v.is_string()) {
            const std::string text = v.get<std::string>();
            if (binary) {
                std::string bytes;
                if (!Base64Decode(text, bytes)) {
                    throw ETableJsonError("field \"" + it.key() + "\": binary values must be base64 text");
                }
                f->SetBlob(bytes);
            } else {
                f->SetString(FromUtf8(text));
            }
        } else {
            throw ETableJsonError("field \"" + it.key() + "\": arrays and objects are not field values");
        }
    }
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
    if (text.size() % 4 != 0) {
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
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<size_t>(k)];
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
