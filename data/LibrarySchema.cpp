// Table definitions of the Library database.
//
// Field order: fields that the structure updates add to older databases (ItemCats.GUID,
// Supplier.Email) end their tables, as the updates append them; the supplier's old `Fax` field, which
// the updates drop, stood after `Phone`. A new and an upgraded database thus have one record layout.
//
// Primary keys and named indexes:
//   Sections             SectionID              UniqueNamesIX (Name)
//   resource tables      LibResID               DescriptionIX (Description)
//   category tables      CategoryID             UniqueNamesIX (Name)
//   Supplier             SupplierID             UniqueNameResTypeIX (Email, Name, ResType, SectionID),
//                                               unique, duplicate-byte compression; idxName (Name)
//   Items                LibItemID              UnitIX (Unit); CodeIX (Code, Unit) and
//                                               QuantityIX (Quantity, Unit), duplicate-byte compression
//   item-resource tables LibItemID, DisplayOrder
//   Groups               ID                     idxName (Name), unique
//   LinkItemCatsGroups   GroupID, CategoryId
// Every index over text is case-insensitive. "UniqueNamesIX" orders by name without refusing a
// second record of the same name: the section records that the check and repair re-creates are named
// from a counter that starts anew at every run, so two runs can produce the same name.

#include "data/LibrarySchema.h"

namespace crvnt::LibrarySchema {

using namespace schema;

namespace {

constexpr uint16_t DescriptionSize = 200;
constexpr uint16_t CodeSize = 20;

TTableDefinition MakeTable(const char* name) {
    TTableDefinition t;
    t.Name = name;
    return t;
}

// Fields that close every library resource table.
void AddResourceTail(TTableDefinition& t) {
    t.Fields.push_back(Integer("CategoryID"));
    t.Fields.push_back(Integer("SupplierID"));
    t.Fields.push_back(Date("CreateDate"));
    t.Fields.push_back(Date("LastModDate"));
    t.Fields.push_back(Integer("SectionID"));
    t.Primary = schema::Primary({"LibResID"});
    t.Indexes.push_back(Index("DescriptionIX", {"Description"}, ixCaseInsensitive));
}

TTableDefinition CategoryTable(const char* name) {
    TTableDefinition t = MakeTable(name);
    t.Fields = {
        AutoInc("CategoryID"),
        String("Name", 50, true),
        Integer("SectionID"),
    };
    t.Primary = schema::Primary({"CategoryID"});
    t.Indexes.push_back(Index("UniqueNamesIX", {"Name"}, ixCaseInsensitive));
    return t;
}

void AddItemResourceHead(TTableDefinition& t) {
    t.Fields.push_back(Integer("LibItemID"));
    t.Fields.push_back(Integer("DisplayOrder"));
    t.Fields.push_back(String("Description", DescriptionSize));
}

void AddItemResourceKey(TTableDefinition& t) {
    t.Fields.push_back(Integer("LibResID"));
    t.Primary = schema::Primary({"LibItemID", "DisplayOrder"});
}

} // namespace

TTableDefinition Sections() {
    TTableDefinition t = MakeTable("Sections");
    t.Fields = {
        AutoInc("SectionID"),
        String("Name", 30, true),
    };
    t.Primary = schema::Primary({"SectionID"});
    t.Indexes.push_back(Index("UniqueNamesIX", {"Name"}, ixCaseInsensitive));
    return t;
}

TTableDefinition Material() {
    TTableDefinition t = MakeTable("Material");
    t.Fields = {
        AutoInc("LibResID"),
        String("Description", DescriptionSize, true),
        String("Code", CodeSize),
        String("Unit", 10),
        Money("Rate"),
        Float("Discount"),
        Float("DefaultWaste"),
        Float("PackSize"),
    };
    AddResourceTail(t);
    return t;
}

TTableDefinition Labour() {
    TTableDefinition t = MakeTable("Labour");
    t.Fields = {
        AutoInc("LibResID"), String("Description", DescriptionSize, true), String("Code", CodeSize, true),
        String("Unit", 1), // labour units are a one-character code
        Money("Rate"),
    };
    AddResourceTail(t);
    return t;
}

TTableDefinition Plant() {
    TTableDefinition t = MakeTable("Plant");
    t.Fields = {
        AutoInc("LibResID"),
        String("Description", DescriptionSize, true),
        String("Code", CodeSize),
        String("Unit", 10),
        Money("Rate"),
        Float("DefaultWaste"),
        Float("PackSize"),
    };
    AddResourceTail(t);
    return t;
}

TTableDefinition SubCon() {
    TTableDefinition t = MakeTable("SubCon");
    t.Fields = {
        AutoInc("LibResID"),
        String("Description", DescriptionSize, true),
        String("Code", CodeSize),
        String("Unit", 10),
        Money("Rate"),
    };
    AddResourceTail(t);
    return t;
}

TTableDefinition MCats() {
    return CategoryTable("MCats");
}
TTableDefinition LCats() {
    return CategoryTable("LCats");
}
TTableDefinition PCats() {
    return CategoryTable("PCats");
}
TTableDefinition SCats() {
    return CategoryTable("SCats");
}

TTableDefinition ItemCats() {
    TTableDefinition t = CategoryTable("ItemCats");
    // Braced text form of a GUID (38 characters); added by the structure updates.
    t.Fields.push_back(String("GUID", 38));
    return t;
}

TTableDefinition Supplier() {
    TTableDefinition t = MakeTable("Supplier");
    t.Fields = {
        AutoInc("SupplierID"),
        String("Name", 50, true),
        String("ResType", 1, true), // "M", "L", "P" or "S"
        String("Address 1", 50),
        String("Address 2", 50),
        String("Town", 50),
        String("County", 30),
        String("Postcode", 10),
        String("Phone", 25),
        String("Contact Title", 5),
        String("Contact Initials", 5),
        String("Contact Name", 20),
        String("Contact Surname", 20),
        Memo("Notes"),
        Integer("SectionID"),
        String("Email", 80), // added by the structure updates
    };
    t.Primary = schema::Primary({"SupplierID"});
    // Two suppliers of one section and resource type may share a name only with different e-mails.
    t.Indexes.push_back(Index("UniqueNameResTypeIX", {"Email", "Name", "ResType", "SectionID"},
                              ixUnique | ixCaseInsensitive, DuplicateByteCompression));
    t.Indexes.push_back(Index("idxName", {"Name"}, ixCaseInsensitive));
    return t;
}

TTableDefinition Items() {
    TTableDefinition t = MakeTable("Items");
    t.Fields = {
        AutoInc("LibItemID"),    Memo("Description", true),  String("Code", CodeSize),
        Float("Quantity", true), String("Unit", 10),         Money("Rate"),
        Integer("CategoryID"),   String("OriginalJob", 200), Memo("Comment"),
        Integer("SectionID"),
    };
    t.Primary = schema::Primary({"LibItemID"});
    t.Indexes.push_back(Index("UnitIX", {"Unit"}, ixCaseInsensitive));
    t.Indexes.push_back(Index("CodeIX", {"Code", "Unit"}, ixCaseInsensitive, DuplicateByteCompression));
    t.Indexes.push_back(
        Index("QuantityIX", {"Quantity", "Unit"}, ixCaseInsensitive, DuplicateByteCompression));
    return t;
}

TTableDefinition Item_M() {
    TTableDefinition t = MakeTable("Item_M");
    AddItemResourceHead(t);
    t.Fields.push_back(Float("Quantity"));
    t.Fields.push_back(String("Unit", 10));
    t.Fields.push_back(Money("Rate"));
    t.Fields.push_back(Float("DefaultWaste"));
    AddItemResourceKey(t);
    return t;
}

TTableDefinition Item_L() {
    TTableDefinition t = MakeTable("Item_L");
    AddItemResourceHead(t);
    t.Fields.push_back(String("Code", CodeSize));
    t.Fields.push_back(Float("Men"));
    t.Fields.push_back(Float("Quantity"));
    t.Fields.push_back(String("Unit", 1));
    t.Fields.push_back(Money("Rate"));
    AddItemResourceKey(t);
    return t;
}

TTableDefinition Item_P() {
    TTableDefinition t = MakeTable("Item_P");
    AddItemResourceHead(t);
    t.Fields.push_back(Float("Quantity"));
    t.Fields.push_back(String("Unit", 10));
    t.Fields.push_back(Money("Rate"));
    t.Fields.push_back(Float("DefaultWaste"));
    AddItemResourceKey(t);
    return t;
}

TTableDefinition Item_S() {
    TTableDefinition t = MakeTable("Item_S");
    AddItemResourceHead(t);
    t.Fields.push_back(Float("Quantity"));
    t.Fields.push_back(String("Unit", 10));
    t.Fields.push_back(Money("Rate"));
    t.Fields.push_back(String("Supplier", 50)); // supplier name
    AddItemResourceKey(t);
    return t;
}

TTableDefinition Groups() {
    TTableDefinition t = MakeTable("Groups");
    t.Fields = {
        AutoInc("ID", true),
        String("Name", 50, true),
        String("Guid", 38),
    };
    t.Primary = schema::Primary({"ID"});
    t.Indexes.push_back(Index("idxName", {"Name"}, ixUnique | ixCaseInsensitive));
    return t;
}

TTableDefinition LinkItemCatsGroups() {
    TTableDefinition t = MakeTable("LinkItemCatsGroups");
    t.Fields = {
        Integer("GroupID", true), Integer("CategoryId", true),
        Integer("SortField"), // position of the category within the group
    };
    t.Primary = schema::Primary({"GroupID", "CategoryId"});
    return t;
}

std::vector<TTableDefinition> Tables() {
    return {Sections(), Material(), Labour(), Plant(),    SubCon(), MCats(),
            LCats(),    PCats(),    SCats(),  Supplier(), Items(),  Item_M(),
            Item_L(),   Item_P(),   Item_S(), ItemCats(), Groups(), LinkItemCatsGroups()};
}

std::optional<TTableDefinition> FindTable(const std::string& name) {
    for (auto& t : Tables())
        if (SameEngineName(t.Name, name))
            return t;
    return std::nullopt;
}

const std::vector<TTableInfoRec>& PhysicalCheckTables() {
    static const std::vector<TTableInfoRec> list = {
        {"Sections", ""},
        {"Material", "DescriptionIX"},
        {"Labour", "DescriptionIX"},
        {"Plant", "DescriptionIX"},
        {"SubCon", "DescriptionIX"},
        {"MCats", "UniqueNamesIX"},
        {"LCats", "UniqueNamesIX"},
        {"PCats", "UniqueNamesIX"},
        {"SCats", "UniqueNamesIX"},
        {"Supplier", "UniqueNameResTypeIX"},
        {"Items", "UnitIX"},
        {"Item_M", ""},
        {"Item_L", ""},
        {"Item_P", ""},
        {"Item_S", ""},
        {"ItemCats", "UniqueNamesIX"},
    };
    return list;
}

} // namespace crvnt::LibrarySchema
