// The record form of the table utility (see app/core/RecordJson.h and the README).
#include "app/core/RecordJson.h"

#include "engine/record/FieldDefinition.h"
#include "platform/CodePage.h"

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

} // namespace

json RecordToJson(TEngineTable& table) {
    return RecordFieldsToJson(table);
}

json RecordToJson(IRecordFields& record) {
    return RecordFieldsToJson(record);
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
