#pragma once
// The made-up names, texts and prices the demo generator draws from (DemoGenerator.h). The order of
// every list is part of the demo: a seed picks entries by position, so an entry added, removed or
// moved changes every demo made from then on.

namespace crvnt::DemoWords {

inline constexpr const char* UserNames[] = {"Alice", "Ben",   "Chloe", "Dev",  "Ella",  "Finn",
                                            "Grace", "Harry", "Isla",  "Jack", "Kiran", "Lucy",
                                            "Mason", "Nina",  "Oscar", "Priya"};
inline constexpr const char* FolderNames[] = {"Tenders",     "Live Projects", "Completed",
                                              "Archive",     "Residential",   "Commercial",
                                              "Maintenance", "Framework Work"};
inline constexpr const char* SubFolderNames[] = {"2022",    "2023",    "2024",
                                                 "Phase 1", "Phase 2", "Private Clients"};
inline constexpr const char* JobKinds[] = {
    "Single storey extension", "Loft conversion",     "Kitchen refurbishment", "New detached house",
    "Garage conversion",       "Office fit-out",      "Roof replacement",      "Shop front renewal",
    "Barn conversion",         "Classroom block",     "Bathroom refit",        "Retaining wall",
    "Car park resurfacing",    "Warehouse mezzanine", "Two storey extension",  "Porch and canopy",
    "Detached garage",         "Flat roof renewal"};
inline constexpr const char* Streets[] = {"Oak Lane",    "Mill Road",        "Church Street", "Station Road",
                                          "Park Avenue", "Victoria Terrace", "High Street",   "Orchard Close",
                                          "Bridge End",  "Meadow Way"};
inline constexpr const char* Towns[] = {"Harrogate", "Ripon",   "Knaresborough", "Otley", "Ilkley",
                                        "Wetherby",  "Skipton", "Thirsk",        "Selby", "Malton"};
inline constexpr const char* StatusNames[] = {"Enquiry", "Tender",      "Submitted", "Won",
                                              "Lost",    "In Progress", "Complete"};
inline constexpr const char* SectionNames[] = {
    "General Building", "Groundworks", "Masonry",        "Carpentry & Joinery", "Roofing",  "Plumbing",
    "Electrical",       "Finishes",    "External Works", "Demolition",          "Drainage", "Decorating"};
inline constexpr const char* MCatNames[] = {
    "Aggregates", "Cement & Lime",     "Bricks & Blocks",    "Timber",
    "Boards",     "Insulation",        "Plumbing Materials", "Electrical Materials",
    "Paints",     "Roofing Materials", "Ironmongery",        "Drainage Goods"};
inline constexpr const char* LCatNames[] = {"Trades", "General Labour", "Supervision", "Specialist Trades"};
inline constexpr const char* PCatNames[] = {"Excavation",  "Access",  "Concrete Plant",
                                            "Small Tools", "Lifting", "Power"};
inline constexpr const char* SCatNames[] = {"Structure", "Services", "Finishes", "External",
                                            "Temporary Works"};
inline constexpr const char* ItemCatNames[] = {
    "Substructure",   "Frame",    "Upper Floors", "Roof",           "External Walls", "Windows & Doors",
    "Internal Walls", "Finishes", "Services",     "External Works", "Preliminaries"};
inline constexpr const char* GroupNames[] = {"Housing", "Commercial", "Refurbishment", "Civils"};
inline constexpr const char* Companies[] = {
    "Hargreaves", "Brook & Sons", "Northern Timber", "Dales Aggregates", "Pennine",     "Castle", "Abbey",
    "Swale",      "Moorland",     "Ridings",         "Wharfe",           "Aire Valley", "Nidd",   "Ure Bank",
    "Fountains",  "Kirkby"};
inline constexpr const char* Variants[] = {"",        "",        "",        "trade pack", "bulk",
                                           "premium", "economy", "grade A", "type 2",     "heavy duty"};
inline constexpr const char* ContactTitles[] = {"Mr", "Mrs", "Ms", "Dr"};
inline constexpr const char* Surnames[] = {"Walker", "Robinson", "Wood",  "Thompson",
                                           "Wright", "Hall",     "Green", "Clarke"};

// A resource of the library, or of a job at a site rate: its rate lies between LoCents and HiCents.
struct TResourceTemplate {
    const char* Description;
    const char* Unit;
    int LoCents;
    int HiCents;
};

inline constexpr TResourceTemplate MaterialTemplates[] = {
    {"Portland cement 25kg bag", "bag", 550, 750},
    {"Building sand", "t", 3500, 4800},
    {"Concrete block 100mm 7N", "m2", 1400, 1900},
    {"Facing brick red multi", "nr", 60, 95},
    {"Sawn timber 47x100 C24", "m", 300, 450},
    {"Plasterboard 12.5mm", "m2", 450, 600},
    {"Ready-mix concrete C25", "m3", 9500, 12000},
    {"Concrete roof tile", "nr", 110, 160},
    {"Copper pipe 15mm", "m", 450, 700},
    {"Twin and earth cable 2.5mm", "m", 90, 140},
    {"Emulsion paint 10l", "nr", 2800, 4500},
    {"Damp proof course 100mm", "roll", 300, 600},
    {"PIR insulation board 100mm", "m2", 1800, 2600},
    {"Type 1 sub-base", "t", 2200, 3000},
    {"Steel lintel 1200mm", "nr", 2500, 4200},
    {"Softwood skirting 19x94", "m", 250, 420},
};
inline constexpr TResourceTemplate LabourTemplates[] = {
    {"Bricklayer", "h", 2400, 3400},   {"General labourer", "h", 1600, 2100},
    {"Carpenter", "h", 2400, 3300},    {"Plasterer", "h", 2300, 3200},
    {"Electrician", "h", 2800, 4000},  {"Plumber", "h", 2800, 3900},
    {"Roofer", "h", 2400, 3300},       {"Decorator", "h", 2100, 2900},
    {"Groundworker", "h", 2000, 2700}, {"Site manager", "h", 3200, 4500},
    {"Scaffolder", "h", 2300, 3100},   {"Tiler", "h", 2300, 3100},
};
inline constexpr TResourceTemplate PlantTemplates[] = {
    {"Mini excavator 1.5t", "day", 9000, 14000}, {"Dumper 3t", "day", 5000, 8000},
    {"Vibrating plate", "day", 2000, 3500},      {"Concrete mixer", "day", 1800, 3000},
    {"Scaffold tower", "week", 6000, 9500},      {"Telehandler", "day", 16000, 22000},
    {"Skip 8 yard", "nr", 20000, 32000},         {"Disc cutter", "day", 1800, 2800},
    {"Generator 6kVA", "day", 3500, 5500},       {"Road roller", "day", 11000, 16000},
};
inline constexpr TResourceTemplate SubConTemplates[] = {
    {"Scaffolding", "item", 80000, 350000},
    {"Structural steelwork", "t", 180000, 260000},
    {"Electrical installation", "item", 150000, 900000},
    {"Plastering", "m2", 1400, 2200},
    {"Roof covering", "m2", 4500, 7500},
    {"Asphalt surfacing", "m2", 3500, 5500},
    {"Kitchen fitting", "item", 90000, 300000},
    {"Glazing", "m2", 25000, 45000},
    {"Floor screed 65mm", "m2", 1600, 2400},
    {"Drainage survey", "item", 35000, 90000},
};

inline constexpr const char* ItemTitles[] = {
    "Excavate trench for strip foundation",
    "Concrete strip foundation 600 x 225mm",
    "Half brick wall in facing bricks",
    "Blockwork inner leaf 100mm",
    "Cavity wall insulation 100mm",
    "Stud partition, plasterboard both sides",
    "Skim coat plaster to walls",
    "Pitched roof covering in concrete tiles",
    "First fix electrical installation",
    "Supply and fix 15mm copper pipework",
    "Two coats emulsion to walls",
    "Paving slabs on sand bed",
    "Hardcore bed 150mm compacted",
    "Steel lintel over opening",
    "Fascia and soffit in uPVC",
    "Ground floor slab 150mm",
    "Timber floor joists 47 x 200mm",
    "Hang internal door and lining",
};
inline constexpr const char* SpecClauses[] = {
    "Rate includes waste, cutting and fixings.",
    "Measured net as fixed; no allowance for laps.",
    "Allow for forming openings and making good.",
    "All work to the current Building Regulations.",
    "Materials to be stored clear of the ground and protected from the weather.",
    "Include for temporary support until the work is self-supporting.",
    "Dispose of surplus spoil off site to a licensed tip.",
    "Finish to be approved by the contract administrator before the next trade starts.",
    "Protect adjoining finishes throughout.",
    "Include for all labours, sundries and attendance.",
};
inline constexpr const char* HeadingTitles[] = {"PRELIMINARIES", "SUBSTRUCTURE", "SUPERSTRUCTURE", "ROOF",
                                                "FINISHES",      "SERVICES",     "EXTERNAL WORKS"};
inline constexpr const char* ItemUnits[] = {"m", "m2", "m3", "nr", "item", "t"};

} // namespace crvnt::DemoWords
