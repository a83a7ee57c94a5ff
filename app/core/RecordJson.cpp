// The record form of the table utility (see app/core/RecordJson.h and the README).
#include "app/core/RecordJson.h"

#include "engine/record/FieldDefinition.h"
#include "platform/CodePage.h"
#include "platform/WideText.h"

namespace crvnt {

using nlohmann::json;

namespace {

std::string ToUtf8(const std::string& s) {
    return Win1252ToUtf8(s);
}
std::string FromUtf8(const std::string& s) {
    return Utf8ToWin1252(s);
}

} // namespace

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

namespace {

// One body for every kind of record: TRecord offers RecordID(), FieldCount() and Fields(i).
template <typename TRecord> json RecordFieldsToJson(TRecord& table) {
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

} // namespace

json RecordToJson(TEngineTable& table) {
    return RecordFieldsToJson(table);
}

json RecordToJson(IRecordFields& record) {
    return RecordFieldsToJson(record);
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
