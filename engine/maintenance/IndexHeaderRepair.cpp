// Header check and repair of the index file (see HeaderRepair.h).
//
// First the free-page pointer and the index count, then each slot 0..IndexCount in order, then the
// full-text slot 31:
//
//   check                                        message (RepairMessages.h) -> repair
//   NextFreePage not 0 or a page of the file     FreePagePointer (the rebuild replaces it)
//   IndexCount above 30                          IndexCount -> the slots 1..30 up to the last one
//                                                that holds a definition (a name or a key field)
//   primary slot named, not unique or without    PrimaryIndexDefinition -> unnamed and unique; without
//   a first key field                            a key field a key on the record ID alone
//   secondary name blank after trimming          IndexNameBlank -> "Repaired_Index<slot>"
//   first character not a letter, "_" or 128..254 IndexNameFirstCharacter -> "_" in front
//   stored name length above 60                  IndexNameTooLong -> cut
//   name of another secondary index              IndexNameDuplicate -> "_" in front
//   key field after an unused entry, or naming   KeyFieldNumber -> the field removed from the index
//   no field that can be a key field
//   key size 0, above 4106 or above a third of   KeySizeUnusable -> the index removed
//   the page's data area
//   stored KeySize not the computed one          KeySize -> set
//   KeyFieldCount not the number of entries      KeyFieldCount -> set
//   KeyCompressionType above 3                   KeyCompressionType -> 0 (none)
//   root / data root page not 0 or a page        RootPagePointer / DataRootPagePointer
//   slot 31 not the "Sys Text" definition        TextIndexDefinition -> set
//   slot 31 field neither string nor memo        KeyFieldType -> the field removed from the index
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
        size += KeyFieldWidth(fields, def.KeyFields[k]) + 1u;
    }
    return size;
}

// The checks of one index file's header. Repair works on copies of the definitions with the fixes
// applied and stores them; verify judges every check of a slot on the stored definition. name is an
// index's name as stored: every message of the index names it so.
class TIndexHeaderCheck {
public:
    TIndexHeaderCheck(TEngineIndexFile& index, const std::vector<TEngineFieldDefinition>& fields,
                      const uint8_t* rawDefinitions, TRepairMessages& messages)
        : Index(index), Fields(fields), RawDefinitions(rawDefinitions), Messages(messages),
          VerifyOnly(messages.VerifyOnly()), IndexCount(index.Header().IndexCount) {}

    void Run() {
        if (!Index.IsValidPageRef(Index.Header().NextFreePage)) {
            Messages.Log<TRepairMessage::FreePagePointer>();
        }
        CheckIndexCount();
        for (int slot = 0; slot <= IndexCount; ++slot) {
            CheckSlot(slot);
        }
        CheckTextSlot();
        if (!VerifyOnly) {
            StoreRepairs();
        }
    }

private:
    void CheckIndexCount();
    void CheckSlot(int slot);
    void CheckPrimary(TEngineIndexDefinition& def);
    void CheckName(int slot, TEngineIndexDefinition& def, const std::string& name);
    bool NameTaken(int slot, const std::string& name) const;
    bool CheckKeySize(TEngineIndexDefinition& def, const std::string& name);
    void CheckKeyFields(TEngineIndexDefinition& def, const std::string& name, bool text);
    void CheckFieldCount(TEngineIndexDefinition& def, const std::string& name);
    void CheckCompression(TEngineIndexDefinition& def, const std::string& name);
    void CheckRoots(int slot, const std::string& name);
    void CheckTextSlot();
    void AsStoredForVerify(TEngineIndexDefinition& def, const TEngineIndexDefinition& stored) const;
    void StoreRepairs();

    TEngineIndexFile& Index;
    const std::vector<TEngineFieldDefinition>& Fields;
    const uint8_t* RawDefinitions;
    TRepairMessages& Messages;
    const bool VerifyOnly;
    int IndexCount;
    std::vector<int> Removed;    // slots whose key size cannot work
    TEngineIndexDefinition Text; // slot 31 as repair leaves it
};

// An index count above 30 (the open read it as 30), or below the last slot in use (unused slots are
// zero, so a slot above the count that holds a name or a key field is an index the count leaves
// out, which no open would find): the slots up to the last one in use are the indexes. Verify takes
// the count too, in memory only, so that it judges what repair would keep.
void TIndexHeaderCheck::CheckIndexCount() {
    const int stored = Index.StoredIndexCount();
    int used = 0;
    for (int slot = MaxSecondaryIndexes; slot > 0 && used == 0; --slot) {
        const TEngineIndexDefinition& def = Index.Definition(slot);
        if (!TrimEngineName(def.IndexName).empty() || def.KeyFields[0] != 0) {
            used = slot;
        }
    }
    if (stored <= MaxSecondaryIndexes && used <= stored) {
        return;
    }
    Messages.Log<TRepairMessage::IndexCount>(stored);
    IndexCount = used;
    Index.Header().IndexCount = static_cast<uint8_t>(IndexCount);
    if (!VerifyOnly) {
        Index.Header().IsDirty = true;
    }
}

// Slot 0 (the primary index) or a secondary slot: its name, key fields, key size, key field count and
// root pages.
void TIndexHeaderCheck::CheckSlot(int slot) {
    const TEngineIndexDefinition stored = Index.Definition(slot);
    TEngineIndexDefinition def = stored;
    const std::string name = def.IndexName;
    if (slot == 0) {
        CheckPrimary(def);
    } else {
        CheckName(slot, def, name);
    }
    AsStoredForVerify(def, stored);
    CheckKeyFields(def, name, false);
    AsStoredForVerify(def, stored);
    bool remove = !CheckKeySize(def, name);
    if (!remove) {
        AsStoredForVerify(def, stored);
        CheckFieldCount(def, name);
        CheckCompression(def, name);
        CheckRoots(slot, name);
    }
    if (!VerifyOnly) {
        if (remove && slot == 0) {
            def = TEngineIndexDefinition::RecordIDPrimary(); // the primary index cannot go
            remove = false;
        }
        Index.SetDefinition(slot, def);
    }
    if (remove) {
        Removed.push_back(slot);
    }
}

void TIndexHeaderCheck::CheckPrimary(TEngineIndexDefinition& def) {
    if (!def.IndexName.empty() || !def.KeyUnique || def.KeyFields[0] == 0) {
        Messages.Log<TRepairMessage::PrimaryIndexDefinition>();
        def.IndexName.clear();
        def.KeyUnique = true;
        if (def.KeyFields[0] == 0) {
            def = TEngineIndexDefinition::RecordIDPrimary();
        }
    }
}

// The name of a secondary index: blank, first character, stored length, then the name of another one.
void TIndexHeaderCheck::CheckName(int slot, TEngineIndexDefinition& def, const std::string& name) {
    if (TrimEngineName(name).empty()) {
        Messages.Log<TRepairMessage::IndexNameBlank>(name);
        def.IndexName = "Repaired_Index" + std::to_string(slot);
        return;
    }
    if (!ValidEngineNameStart(name)) {
        Messages.Log<TRepairMessage::IndexNameFirstCharacter>(name);
        def.IndexName = CutToNameLength("_" + def.IndexName);
    }
    const size_t storedLength =
        RawDefinitions != nullptr ? RawDefinitions[static_cast<size_t>(slot) * IndexDefinitionSize] : 0;
    if (storedLength > MaxFieldNameLength) {
        Messages.Log<TRepairMessage::IndexNameTooLong>(name);
        def.IndexName = CutToNameLength(def.IndexName);
    }
    if (NameTaken(slot, name)) {
        Messages.Log<TRepairMessage::IndexNameDuplicate>(name);
        if (!VerifyOnly) {
            // Stored at once: the next slot compares its name with this one's new name.
            def.IndexName = CutToNameLength("_" + def.IndexName);
            TEngineIndexDefinition renamed = Index.Definition(slot);
            renamed.IndexName = def.IndexName;
            Index.SetDefinition(slot, renamed);
        }
    }
}

// Whether another secondary index has the name (as the definitions stand now).
bool TIndexHeaderCheck::NameTaken(int slot, const std::string& name) const {
    for (int other = 1; other <= IndexCount; ++other) {
        if (other != slot && SameEngineName(Index.Definition(other).IndexName, name)) {
            return true;
        }
    }
    return false;
}

// The key size: false when no key size can work (the index goes), else the stored size is set to
// the computed one.
bool TIndexHeaderCheck::CheckKeySize(TEngineIndexDefinition& def, const std::string& name) {
    const uint32_t rawSize = RawKeySize(def, Fields);
    if (!KeySizeFits(rawSize, Index.PageSize())) {
        Messages.Log<TRepairMessage::KeySizeUnusable>(rawSize, name);
        return false;
    }
    if (const uint32_t size = rawSize + (def.KeyUnique ? 0u : 4u); def.KeySize != size) {
        Messages.Log<TRepairMessage::KeySize>(def.KeySize, name);
        def.KeySize = static_cast<uint16_t>(size);
    }
    return true;
}

// The key field entries: a non-zero entry after an unused one, or one naming no field a key (or, for
// slot 31, a text) can be made from, is removed.
void TIndexHeaderCheck::CheckKeyFields(TEngineIndexDefinition& def, const std::string& name, bool text) {
    bool unusedSeen = false;
    for (size_t k = 0; k < MaxKeyFields;) {
        const uint16_t num = def.KeyFields[k];
        if (num == 0) {
            unusedSeen = true;
            ++k;
            continue;
        }
        const bool pseudo = num == RecordIDFieldNum || num == RecordHashFieldNum;
        const TEngineFieldDefinition* f = pseudo ? nullptr : FindKeyField(Fields, num);
        if (unusedSeen || (text ? f == nullptr : !pseudo && (f == nullptr || KeyWidthOf(*f) == 0))) {
            Messages.Log<TRepairMessage::KeyFieldNumber>(num, name);
            RemoveKeyField(def, k);
        } else if (text && !(f->IsString() || f->IsMemo())) {
            Messages.Log<TRepairMessage::KeyFieldType>(f->TypeName(), name);
            RemoveKeyField(def, k);
        } else {
            ++k;
        }
    }
}

void TIndexHeaderCheck::CheckFieldCount(TEngineIndexDefinition& def, const std::string& name) {
    const size_t entries = KeyFieldEntries(def);
    if (def.KeyFieldCount != entries) {
        Messages.Log<TRepairMessage::KeyFieldCount>(unsigned{def.KeyFieldCount}, name);
        def.KeyFieldCount = static_cast<uint8_t>(entries);
    }
}

// The key compression type: a type the page format does not know makes every open refuse the file.
// Keys stored uncompressed are always valid, and the rebuild the finding causes writes them so.
void TIndexHeaderCheck::CheckCompression(TEngineIndexDefinition& def, const std::string& name) {
    if (def.KeyCompressionType > kcBoth) {
        Messages.Log<TRepairMessage::KeyCompressionType>(unsigned{def.KeyCompressionType}, name);
        def.KeyCompressionType = kcNone;
    }
}

void TIndexHeaderCheck::CheckRoots(int slot, const std::string& name) {
    const TEngineIndexHeader& hdr = Index.Header();
    if (!Index.IsValidPageRef(hdr.RootPages[slot])) {
        Messages.Log<TRepairMessage::RootPagePointer>(name);
    }
    if (!Index.IsValidPageRef(hdr.DataRootPages[slot])) {
        Messages.Log<TRepairMessage::DataRootPagePointer>(name);
    }
}

// The full-text slot 31: its definition, key fields (string and memo fields only), count and roots.
void TIndexHeaderCheck::CheckTextSlot() {
    Text = Index.Definition(TextIndexSlot);
    const std::string name = Text.IndexName;
    if (Text.IndexName != TextIndexName || Text.KeySize != TextKeySize || Text.KeyCompressionType != kcBoth ||
        !Text.NoKeyStatistics) {
        Messages.Log<TRepairMessage::TextIndexDefinition>(name);
        TEngineIndexDefinition fresh = TEngineIndexDefinition::TextIndex();
        fresh.KeyFieldCount = Text.KeyFieldCount;
        fresh.KeyFields = Text.KeyFields;
        Text = fresh;
    }
    CheckKeyFields(Text, name, true);
    AsStoredForVerify(Text, Index.Definition(TextIndexSlot));
    CheckFieldCount(Text, name);
    CheckRoots(TextIndexSlot, name);
}

// Verify reports what it sees as stored: a check that follows a failed one judges the stored
// definition, not the one the earlier fix would leave (repair goes on with the fixed one, so the two
// message lists of a slot may differ, as for a pair of duplicate names).
void TIndexHeaderCheck::AsStoredForVerify(TEngineIndexDefinition& def,
                                          const TEngineIndexDefinition& stored) const {
    if (VerifyOnly) {
        def = stored;
    }
}

// Repair: slot 31 stored, the indexes whose key size cannot work removed, the header at the current
// format version, and header and definitions marked for writing.
void TIndexHeaderCheck::StoreRepairs() {
    Index.SetDefinition(TextIndexSlot, Text);
    for (auto it = Removed.rbegin(); it != Removed.rend(); ++it) {
        Index.SetRootPage(*it, 0); // its pages are left to the rebuild, which empties the file
        Index.DeleteIndex(*it);
    }
    Index.Header().VersionNum = EngineFormatVersion;
    Index.MarkHeaderDirty();
    Index.MarkDefinitionsDirty();
}

} // namespace

bool RepairHeader(TEngineIndexFile& index, const std::vector<TEngineFieldDefinition>& fields,
                  const uint8_t* rawDefinitions, TRepairMessages& messages) {
    const size_t before = messages.Count();
    TIndexHeaderCheck(index, fields, rawDefinitions, messages).Run();
    return messages.Count() == before;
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
