#pragma once
// The structure of both databases as older releases of the suite made them, before any of the
// structure updates that bring them up to date at start-up. A blank database built from these
// definitions is what the updates are tested on, and what a demo of the old structure
// (--old-structure) starts from; the program itself never makes an old database, so these
// definitions live in the demo kit beside the blank-database builders.
//
// What the older structure lacks or has differently, table by table:
//   Jobs database
//     Jobs            no OpenDate, ViewItemsProps, CostTotal; Description 70 characters
//     Items           no Pad, Comment, Qualification, Markup?IncludeOverhead, IsSubTotal,
//                     IsLastSubTotal, IsEndTotal; the obsolete Boolean fields
//                     MarkupTypeLIncludeOverhead, MarkupTypePIncludeOverhead,
//                     MarkupTypeSIncludeOverhead; Code 12 characters
//     Material, Plant, SubCon   no Code; Description 70
//     Labour          Description 70, Code 12
//     bqfiles         missing
//   Library database
//     Material, Labour, Plant, SubCon   Description 70, Code 12
//     Items, Item_L   Code 12
//     Item_M, Item_L, Item_P, Item_S    Description 70
//     ItemCats        no GUID
//     Supplier        a Fax field after Phone, no Email; no idxName; UniqueNameResTypeIX unique and
//                     case-insensitive over (Name, ResType, SectionID), without key compression
//     Groups, LinkItemCatsGroups        missing
// Every other table is as it is today.

#include "data/SchemaTypes.h"

#include <vector>

namespace crvnt::OldSchema {

inline constexpr uint16_t OldDescriptionSize = 70;
inline constexpr uint16_t OldCodeSize = 12;      // also the size with which the updates add Code
inline constexpr uint16_t OldFilenameSize = 100; // bqfiles of the releases before the widening

// The twelve tables of an old Jobs database (no "bqfiles"), in the physical check's order.
std::vector<TTableDefinition> JobsTables();

// The sixteen tables of an old Library database (no "Groups", no "LinkItemCatsGroups"), in the
// physical check's order.
std::vector<TTableDefinition> LibraryTables();

// Structures between the oldest and the current one, for the updates that act on a table that an
// earlier update created:
// "bqfiles" as releases made it before its Filename field was widened to 250 characters.
TTableDefinition JobsBqFilesBeforeWidening();
// "Groups" as the update that creates it leaves it: without the index over its name.
TTableDefinition LibraryGroupsBeforeNameIndex();

} // namespace crvnt::OldSchema
