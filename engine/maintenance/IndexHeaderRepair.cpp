// Header check and repair of the index file (see HeaderRepair.h).
//
// First the free-page pointer, then each slot 0..IndexCount in order, then the full-text slot 31:
//
//   check                                        verify message / repair
//   NextFreePage not 0 or a page of the file     "Invalid free index page pointer" (the rebuild replaces it)
//   primary slot named, not unique or without    "Invalid primary index definition" -> unnamed and unique;
//   a first key field                            without a key field a key on the record ID alone
//   secondary name blank after trimming          "Invalid index name (blank) for index <name>"
//                                                -> "Repaired_Index<slot>"
//   first character not a letter, "_" or 128..254 "Invalid index name for index <name>" -> "_" in front
//   stored name length above 60                  "Invalid index name (too long) for index <name>" -> cut
//   name of another secondary index              "Duplicate index name for index <name>" -> "_" in front
//   key field after an unused entry, or naming   "Invalid field number <n> in index <name>"
//   no field that can be a key field             -> ", error fixed and field removed from index"
//   key size 0, above 4106 or above a third of   "Invalid key size of <size> for index <name>"
//   the page's data area                         -> ", error fixed and index removed"
//   stored KeySize not the computed one          "Invalid key size of <stored> for index <name>" -> set
//   KeyFieldCount not the number of entries      "Invalid key field count of <n> for index <name>" -> set
//   root / data root page not 0 or a page        "Invalid root page pointer for index <name>" /
//                                                "Invalid data root page pointer for index <name>"
//   slot 31 not the "Sys Text" definition        "Invalid index definition for index <name>" -> set
//   slot 31 field neither string nor memo        "Invalid field type <type> in index <name>"
//                                                -> ", error fixed and field removed from index"
//
// Page pointers are not changed here: any finding makes the run rebuild the index file from the
// records, which clears them. Names in the messages are the index names as stored (empty for the
// primary index). Names are cut to 60 characters when a "_" is put in front, so that the repaired
// name passes the next check. The primary index cannot be removed: when its key size cannot work it
// becomes the key on the record ID alone.
#include "engine/maintenance/HeaderRepair.h"

#include "engine/index/IndexFile.h"
#include "engine/io/EngineError.h"
#include "engine/io/EngineFile.h"

namespace crvnt {

namespace {

bool ValidNameStart(const std::string& name) {
    const auto c = static_cast<unsigned char>(name[0]);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

std::string Cut60(const std::string& s) {
    return s.substr(0, MaxFieldNameLength);
}

// Removes key field entry k; the later entries move down.
void RemoveKeyField(TEngineIndexDefinition& def, size_t k) {
    for (size_t j = k; j + 1 < MaxKeyFields; ++j) {
        def.KeyFields[j] = def.KeyFields[j + 1];
        def.KeyDescendingFields[j] = def.KeyDescendingFields[j + 1];
    }
    def.KeyFields[MaxKeyFields - 1] = 0;
    def.KeyDescendingFields[MaxKeyFields - 1] = false;
}

size_t KeyFieldEntries(const TEngineIndexDefinition& def) {
    size_t n = 0;
    while (n < MaxKeyFields && def.KeyFields[n] != 0) {
        ++n;
    }
    return n;
}

// The key size before the unique adjustment, over the key field entries (whatever KeyFieldCount
// says: the count is checked after the size).
uint32_t RawKeySize(const TEngineIndexDefinition& def, const std::vector<TEngineFieldDefinition>& fields) {
    uint32_t size = 0;
    for (size_t k = 0; k < KeyFieldEntries(def); ++k) {
        const uint16_t num = def.KeyFields[k];
        uint32_t width = 0;
        if (num == RecordIDFieldNum) {
            width = 4;
        } else if (num == RecordHashFieldNum) {
            width = 16;
        } else if (const TEngineFieldDefinition* f = FindKeyField(fields, num)) {
            width = KeyWidthOf(*f);
        }
        size += width + 1;
    }
    return size;
}

} // namespace

bool RepairHeader(TEngineIndexFile& index, const std::vector<TEngineFieldDefinition>& fields,
                  const uint8_t* rawDefinitions, bool verifyOnly, const TRepairLog& log) {
    bool valid = true;
    auto report = [&](const std::string& text, const char* repairSuffix) {
        valid = false;
        if (log) {
            log(verifyOnly ? text : text + repairSuffix);
        }
    };
    constexpr const char* Fixed = ", error fixed";
    constexpr const char* FieldRemoved = ", error fixed and field removed from index";

    TEngineIndexHeader& hdr = index.Header();
    if (!index.IsValidPageRef(hdr.NextFreePage)) {
        report("Invalid free index page pointer", Fixed);
    }

    // The key field entries: a non-zero entry after an unused one, or one naming no field a key (or,
    // for slot 31, a text) can be made from, is removed.
    auto checkKeyFields = [&](TEngineIndexDefinition& def, const std::string& name, bool text) {
        bool unusedSeen = false;
        for (size_t k = 0; k < MaxKeyFields;) {
            const uint16_t num = def.KeyFields[k];
            if (num == 0) {
                unusedSeen = true;
                ++k;
                continue;
            }
            const bool pseudo = num == RecordIDFieldNum || num == RecordHashFieldNum;
            const TEngineFieldDefinition* f = pseudo ? nullptr : FindKeyField(fields, num);
            if (unusedSeen || (text ? f == nullptr : !pseudo && (f == nullptr || KeyWidthOf(*f) == 0))) {
                report("Invalid field number " + std::to_string(num) + " in index " + name, FieldRemoved);
                RemoveKeyField(def, k);
            } else if (text && !(f->IsString() || f->IsMemo())) {
                report("Invalid field type " + f->TypeName() + " in index " + name, FieldRemoved);
                RemoveKeyField(def, k);
            } else {
                ++k;
            }
        }
    };
    auto checkFieldCount = [&](TEngineIndexDefinition& def, const std::string& name) {
        const size_t entries = KeyFieldEntries(def);
        if (def.KeyFieldCount != entries) {
            report("Invalid key field count of " + std::to_string(def.KeyFieldCount) + " for index " + name,
                   Fixed);
            def.KeyFieldCount = static_cast<uint8_t>(entries);
        }
    };
    auto checkRoots = [&](int slot, const std::string& name) {
        if (!index.IsValidPageRef(hdr.RootPages[slot])) {
            report("Invalid root page pointer for index " + name, Fixed);
        }
        if (!index.IsValidPageRef(hdr.DataRootPages[slot])) {
            report("Invalid data root page pointer for index " + name, Fixed);
        }
    };

    // As for the data file, the checks work on copies with the fixes applied; repair stores them.
    std::vector<int> removed;
    const int indexCount = hdr.IndexCount;
    for (int slot = 0; slot <= indexCount; ++slot) {
        TEngineIndexDefinition def = index.Definition(slot);
        const std::string name = def.IndexName;
        if (slot == 0) {
            if (!def.IndexName.empty() || !def.KeyUnique || def.KeyFields[0] == 0) {
                report("Invalid primary index definition", Fixed);
                def.IndexName.clear();
                def.KeyUnique = true;
                if (def.KeyFields[0] == 0) {
                    def = TEngineIndexDefinition::RecordIDPrimary();
                }
            }
        } else {
            const size_t storedLength = rawDefinitions != nullptr
                                            ? rawDefinitions[static_cast<size_t>(slot) * IndexDefinitionSize]
                                            : 0;
            if (TrimEngineName(name).empty()) {
                report("Invalid index name (blank) for index " + name, Fixed);
                def.IndexName = "Repaired_Index" + std::to_string(slot);
            } else {
                if (!ValidNameStart(name)) {
                    report("Invalid index name for index " + name, Fixed);
                    def.IndexName = Cut60("_" + def.IndexName);
                }
                if (storedLength > MaxFieldNameLength) {
                    report("Invalid index name (too long) for index " + name, Fixed);
                    def.IndexName = Cut60(def.IndexName);
                }
                bool duplicate = false;
                for (int other = 1; other <= indexCount && !duplicate; ++other) {
                    duplicate = other != slot && SameEngineName(index.Definition(other).IndexName, name);
                }
                if (duplicate) {
                    report("Duplicate index name for index " + name, Fixed);
                    if (!verifyOnly) {
                        // Stored at once: the next slot compares its name with this one's new name.
                        def.IndexName = Cut60("_" + def.IndexName);
                        TEngineIndexDefinition renamed = index.Definition(slot);
                        renamed.IndexName = def.IndexName;
                        index.SetDefinition(slot, renamed);
                    }
                }
            }
        }
        checkKeyFields(def, name, false);

        const uint32_t rawSize = RawKeySize(def, fields);
        bool remove = false;
        if (!KeySizeFits(rawSize, index.PageSize())) {
            report("Invalid key size of " + std::to_string(rawSize) + " for index " + name,
                   ", error fixed and index removed");
            remove = true;
        } else if (const uint32_t size = rawSize + (def.KeyUnique ? 0u : 4u); def.KeySize != size) {
            report("Invalid key size of " + std::to_string(def.KeySize) + " for index " + name, Fixed);
            def.KeySize = static_cast<uint16_t>(size);
        }
        if (!remove) {
            checkFieldCount(def, name);
            checkRoots(slot, name);
        }
        if (!verifyOnly) {
            if (remove && slot == 0) {
                def = TEngineIndexDefinition::RecordIDPrimary(); // the primary index cannot go
                remove = false;
            }
            index.SetDefinition(slot, def);
        }
        if (remove) {
            removed.push_back(slot);
        }
    }

    TEngineIndexDefinition text = index.Definition(TextIndexSlot);
    const std::string textName = text.IndexName;
    if (text.IndexName != TextIndexName || text.KeySize != TextKeySize || text.KeyCompressionType != kcBoth ||
        !text.NoKeyStatistics) {
        report("Invalid index definition for index " + textName, Fixed);
        TEngineIndexDefinition fresh = TEngineIndexDefinition::TextIndex();
        fresh.KeyFieldCount = text.KeyFieldCount;
        fresh.KeyFields = text.KeyFields;
        text = fresh;
    }
    checkKeyFields(text, textName, true);
    checkFieldCount(text, textName);
    checkRoots(TextIndexSlot, textName);

    if (!verifyOnly) {
        index.SetDefinition(TextIndexSlot, text);
        for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
            index.SetRootPage(*it, 0); // its pages are left to the rebuild, which empties the file
            index.DeleteIndex(*it);
        }
        hdr.VersionNum = EngineFormatVersion;
        index.MarkHeaderDirty();
        index.MarkDefinitionsDirty();
    }
    return valid;
}

std::vector<uint8_t> ReadStoredIndexDefinitions(const std::string& path, const std::string& tableName,
                                                const TEngineCipher* cipher) {
    try {
        TEngineFile file;
        file.Open(path, tableName, true, TFileLockMode::None);
        if (file.Size() < IndexHeaderSize + IndexDefinitionsSize) {
            return {};
        }
        std::vector<uint8_t> raw(IndexDefinitionsSize);
        file.ReadDirect(IndexHeaderSize, raw.data(), raw.size());
        if (cipher != nullptr) {
            cipher->Decrypt(raw.data(), raw.size());
        }
        return raw;
    } catch (const EEngineError&) {
        return {};
    }
}

} // namespace crvnt
