// The Library half of the demo maker (see DemoMaker.h): sections, the five category tables,
// suppliers, resources, items with their resource lines, and the category groups of the current
// structure. Every library record belongs to an existing section; supplier types are "M", "L", "P"
// or "S"; item resource lines belong to existing items.

#include "demo/DemoMaker.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

namespace crvnt::demo_detail {

using namespace DemoWords;

namespace {

const char* const LibraryResourceTables[] = {"Material", "Labour", "Plant", "SubCon"};
const char* const CategoryTables[] = {"MCats", "LCats", "PCats", "SCats", "ItemCats"};
const char* const ItemResourceTables[] = {"Item_M", "Item_L", "Item_P", "Item_S"};

} // namespace

void TDemoMaker::MakeLibrary() {
    MakeSections();
    MakeCategories();
    MakeSuppliers();
    MakeLibraryResources();
    MakeLibraryItems();
    MakeGroups();
}

void TDemoMaker::MakeSections() {
    auto t = Open(dkLibrary, "Sections");
    for (int i = 0; i < Size.Sections; ++i) {
        std::string name = SectionNames[i % std::size(SectionNames)];
        if (i >= static_cast<int>(std::size(SectionNames)))
            name += " " + std::to_string(i / std::size(SectionNames) + 1);
        t->Append();
        t->SetText("Name", name);
        t->Post();
        TSectionCats s;
        s.SectionID = static_cast<int32_t>(t->GetInt("SectionID"));
        Sections.push_back(s);
    }
    t->Close();
}

// Two or three categories of each kind per section; item categories carry a GUID where the
// structure has one.
void TDemoMaker::MakeCategories() {
    const char* const* catNames[5] = {MCatNames, LCatNames, PCatNames, SCatNames, ItemCatNames};
    const size_t catCounts[5] = {std::size(MCatNames), std::size(LCatNames), std::size(PCatNames),
                                 std::size(SCatNames), std::size(ItemCatNames)};
    for (int type = 0; type < 5; ++type) {
        auto t = Open(dkLibrary, CategoryTables[type]);
        const bool hasGuid = type == 4 && t->Has("GUID");
        for (auto& s : Sections) {
            const int n = Rnd.Between(2, 3);
            for (int k = 0; k < n; ++k) {
                t->Append();
                t->SetText("Name", catNames[type][Rnd.Below(static_cast<uint32_t>(catCounts[type]))]);
                t->SetInt("SectionID", s.SectionID);
                if (hasGuid)
                    t->SetText("GUID", GuidText());
                t->Post();
                s.Cats[type].push_back(static_cast<int32_t>(t->GetInt("CategoryID")));
            }
        }
        t->Close();
    }
}

// The same number of suppliers of each resource type, with unique names.
void TDemoMaker::MakeSuppliers() {
    static const char* const suffix[4] = {"Builders Merchants", "Labour Services", "Plant Hire",
                                          "Contracting"};
    auto t = Open(dkLibrary, "Supplier");
    const int perType = std::clamp(Size.LibraryResources / 10, 3, 200);
    std::set<std::string> used;
    int serial = 0;
    for (int type = 0; type < 4; ++type) {
        for (int i = 0; i < perType; ++i) {
            const std::string company = Rnd.Pick(Companies);
            const std::string town = Rnd.Pick(Towns);
            std::string name = company + " " + suffix[type] + " (" + town + ")";
            for (int n = 2; used.count(name) != 0; ++n)
                name = company + " " + suffix[type] + " (" + town + " " + std::to_string(n) + ")";
            used.insert(name);
            AppendSupplier(*t, type, company, town, name, ++serial);
            SupplierIDs[type].push_back(static_cast<int32_t>(t->GetInt("SupplierID")));
            if (type == 3)
                SubConSuppliers.push_back(name);
        }
    }
    t->Close();
}

void TDemoMaker::AppendSupplier(TDemoTable& t, int type, const std::string& company, const std::string& town,
                                const std::string& name, int serial) {
    std::string slug;
    for (char c : company)
        if (std::isalnum(static_cast<unsigned char>(c)))
            slug.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // Each draw in a statement of its own: the order in which function arguments are evaluated is
    // unspecified, and the demo must not depend on the compiler.
    char phone[32];
    std::snprintf(phone, sizeof phone, "01423 %06u", Rnd.Below(1000000));
    const uint32_t district = 1 + Rnd.Below(5);
    const uint32_t sector = Rnd.Below(10);
    const char unit1 = static_cast<char>('A' + Rnd.Below(26));
    const char unit2 = static_cast<char>('A' + Rnd.Below(26));
    char postcode[16];
    std::snprintf(postcode, sizeof postcode, "HG%u %u%c%c", district, sector, unit1, unit2);
    const uint32_t houseNumber = 1 + Rnd.Below(200);
    const std::string street = Rnd.Pick(Streets);
    t.Append();
    t.SetText("Name", name);
    t.SetText("ResType", ResTypeCodes[type]);
    t.SetText("Address 1", std::to_string(houseNumber) + " " + street);
    t.SetText("Address 2", Rnd.Percent(40) ? "Unit " + std::to_string(1 + Rnd.Below(30)) : "");
    t.SetText("Town", town);
    t.SetText("County", "North Yorkshire");
    t.SetText("Postcode", postcode);
    t.SetText("Phone", phone);
    t.SetText("Contact Title", Rnd.Pick(ContactTitles));
    t.SetText("Contact Initials", std::string(1, static_cast<char>('A' + Rnd.Below(26))));
    t.SetText("Contact Name", Rnd.Pick(UserNames));
    t.SetText("Contact Surname", Rnd.Pick(Surnames));
    t.SetText("Notes", Rnd.Percent(30) ? Memo(1, 3) : "");
    t.SetInt("SectionID", Rnd.Pick(Sections).SectionID);
    t.SetText("Email", "sales" + std::to_string(serial) + "@" + slug + ".example");
    t.Post();
}

void TDemoMaker::MakeLibraryResources() {
    for (int type = 0; type < 4; ++type) {
        auto t = Open(dkLibrary, LibraryResourceTables[type]);
        for (int i = 0; i < Size.LibraryResources; ++i)
            LibResources[type].push_back(AppendLibraryResource(*t, type, i));
        t->Close();
    }
}

// Resource index of its type, coded "M0001" onwards.
TLibResource TDemoMaker::AppendLibraryResource(TDemoTable& t, int type, int index) {
    const TResourceTemplate& tpl = PickTemplate(type);
    const TSectionCats& s = Rnd.Pick(Sections);
    TLibResource r;
    r.SectionID = s.SectionID;
    r.Description = tpl.Description;
    const std::string variant = Rnd.Pick(Variants);
    if (!variant.empty())
        r.Description += ", " + variant;
    char code[16];
    std::snprintf(code, sizeof code, "%s%04d", ResTypeCodes[type], index + 1);
    r.Code = code;
    r.Unit = tpl.Unit;
    r.Rate = Rnd.Cents(tpl.LoCents, tpl.HiCents);
    r.Waste = (type == 0 || type == 2) ? Rnd.Pick(std::vector<double>{0, 2.5, 5, 10}) : 0;
    t.Append();
    t.SetText("Description", r.Description);
    t.SetText("Code", r.Code);
    t.SetText("Unit", r.Unit);
    t.SetMoney("Rate", r.Rate);
    if (type == 0) {
        t.SetFloat("Discount", Rnd.Pick(std::vector<double>{0, 0, 2.5, 5, 10}));
        t.SetFloat("DefaultWaste", r.Waste);
        t.SetFloat("PackSize", Rnd.Pick(std::vector<double>{1, 1, 10, 25, 100}));
    } else if (type == 2) {
        t.SetFloat("DefaultWaste", r.Waste);
        t.SetFloat("PackSize", 1);
    }
    t.SetInt("CategoryID", Rnd.Pick(s.Cats[type]));
    t.SetInt("SupplierID", Rnd.Pick(SupplierIDs[type]));
    const double created = DemoDate(2021, 1, 4) + Rnd.Below(700);
    t.SetDate("CreateDate", created);
    t.SetDate("LastModDate", created + Rnd.Below(300));
    t.SetInt("SectionID", r.SectionID);
    t.Post();
    r.LibResID = static_cast<int32_t>(t.GetInt("LibResID"));
    return r;
}

void TDemoMaker::MakeLibraryItems() {
    auto items = Open(dkLibrary, "Items");
    std::unique_ptr<TDemoTable> lines[4];
    for (int type = 0; type < 4; ++type)
        lines[type] = Open(dkLibrary, ItemResourceTables[type]);
    for (int i = 0; i < Size.LibraryItems; ++i) {
        const TSectionCats& s = Rnd.Pick(Sections);
        // The lines first, to price the item.
        const std::vector<TItemLine> itemLines = DrawItemLines();
        AppendItemLines(lines, AppendLibraryItem(*items, i, s, itemLines), itemLines);
    }
    for (auto& t : lines)
        t->Close();
    items->Close();
}

std::vector<TItemLine> TDemoMaker::DrawItemLines() {
    std::vector<TItemLine> itemLines;
    const int n = Rnd.Between(1, 4);
    for (int k = 0; k < n; ++k) {
        TItemLine line;
        line.Type = static_cast<int>(Rnd.Below(4));
        line.Res = &Rnd.Pick(LibResources[line.Type]);
        line.Quantity = Rnd.Cents(10, 500);
        line.Men = line.Type == 1 ? Rnd.Between(1, 2) : 0;
        itemLines.push_back(line);
    }
    return itemLines;
}

// Item index, coded "LI00001" onwards and priced by its lines; returns its LibItemID.
int64_t TDemoMaker::AppendLibraryItem(TDemoTable& items, int index, const TSectionCats& section,
                                      const std::vector<TItemLine>& lines) {
    long double rate = 0;
    for (const auto& l : lines)
        rate += static_cast<long double>(l.Quantity) * l.Res->Rate * (l.Type == 1 ? l.Men : 1);
    char code[16];
    std::snprintf(code, sizeof code, "LI%05d", index + 1);
    std::string description = Rnd.Pick(ItemTitles);
    // Every fifth item carries notes long enough for several BLOB blocks.
    description += "\r\n" + (index % 5 == 0 ? Memo(16, 24) : Memo(1, 3));
    items.Append();
    items.SetText("Description", description);
    items.SetText("Code", code);
    items.SetFloat("Quantity", 1);
    items.SetText("Unit", Rnd.Pick(ItemUnits));
    items.SetMoney("Rate", RoundMoney4(rate));
    items.SetInt("CategoryID", Rnd.Pick(section.Cats[4]));
    items.SetText("OriginalJob", Rnd.Percent(30) ? JobDescription() : "");
    items.SetText("Comment", Rnd.Percent(15) ? Memo(1, 2) : "");
    items.SetInt("SectionID", section.SectionID);
    items.Post();
    return items.GetInt("LibItemID");
}

// The lines numbered 1..n per table in the order drawn.
void TDemoMaker::AppendItemLines(std::unique_ptr<TDemoTable> (&tables)[4], int64_t libItemID,
                                 const std::vector<TItemLine>& lines) {
    int order[4] = {0, 0, 0, 0};
    for (const auto& l : lines) {
        TDemoTable& t = *tables[l.Type];
        t.Append();
        t.SetInt("LibItemID", libItemID);
        t.SetInt("DisplayOrder", ++order[l.Type]);
        t.SetText("Description", l.Res->Description);
        if (l.Type == 1) {
            t.SetText("Code", l.Res->Code);
            t.SetFloat("Men", l.Men);
        }
        t.SetFloat("Quantity", l.Quantity);
        t.SetText("Unit", l.Res->Unit);
        t.SetMoney("Rate", l.Res->Rate);
        if (l.Type == 0 || l.Type == 2)
            t.SetFloat("DefaultWaste", l.Res->Waste);
        if (l.Type == 3)
            t.SetText("Supplier", Rnd.Pick(SubConSuppliers));
        t.SetInt("LibResID", l.Res->LibResID);
        t.Post();
    }
}

// The category groups of the current structure (older databases have no such tables).
void TDemoMaker::MakeGroups() {
    if (!TableExists(dkLibrary, "Groups") || !TableExists(dkLibrary, "LinkItemCatsGroups"))
        return;
    std::vector<int32_t> itemCats;
    for (const auto& s : Sections)
        itemCats.insert(itemCats.end(), s.Cats[4].begin(), s.Cats[4].end());
    auto groups = Open(dkLibrary, "Groups");
    auto links = Open(dkLibrary, "LinkItemCatsGroups");
    for (const char* name : GroupNames) {
        groups->Append();
        groups->SetText("Name", name);
        groups->SetText("Guid", GuidText());
        groups->Post();
        const int64_t groupID = groups->GetInt("ID");
        std::vector<int32_t> cats = itemCats;
        Rnd.Shuffle(cats);
        cats.resize(std::min<size_t>(cats.size(), 2 + Rnd.Below(4)));
        int sort = 0;
        for (int32_t cat : cats) {
            links->Append();
            links->SetInt("GroupID", groupID);
            links->SetInt("CategoryId", cat);
            links->SetInt("SortField", ++sort);
            links->Post();
        }
    }
    links->Close();
    groups->Close();
}

} // namespace crvnt::demo_detail
