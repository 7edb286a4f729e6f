/*
 * Builds the fixed table of value types and answers lookups by id and by key code. Build walks
 * kRows once, and for each row DefaultFor supplies a default value from which AddType also takes
 * the base type. The types live in one container, and two pointer arrays index into it. Lookups
 * take no lock, so Build has to finish before other threads start asking.
 */
#include "vars/VarType.h"

#include "core/String.h"
#include "vars/VarValue.h"

#include <deque>
#include <mutex>

namespace hvn {
namespace {

struct TypeRow {
    int32_t id;
    uint8_t key;
};

// Registration order: every value type's id and key code.
constexpr TypeRow kRows[] = {
    {0, 0x69},   {1, 0x31},   {3, 0x3A},   {4, 0x3B},   {5, 0x40},   {6, 0x41},   {7, 0x43},   {8, 0x48},
    {9, 0x49},   {10, 0x4B},  {11, 0x4D},  {12, 0x4E},  {14, 0x50},  {16, 0x52},  {17, 0x53},  {18, 0x54},
    {19, 0x56},  {20, 0x5E},  {21, 0x60},  {22, 0x63},  {23, 0x64},  {24, 0x65},  {25, 0x66},  {26, 0x67},
    {28, 0x6A},  {29, 0x6B},  {30, 0x6C},  {31, 0x6D},  {32, 0x6E},  {33, 0x6F},  {34, 0x70},  {36, 0x73},
    {37, 0x74},  {38, 0x75},  {39, 0x76},  {40, 0x78},  {41, 0x79},  {42, 0x7A},  {43, 0x7C},  {44, 0x80},
    {46, 0x87},  {47, 0x89},  {48, 0x8A},  {49, 0x8C},  {50, 0x8E},  {51, 0x9A},  {53, 0xA1},  {55, 0xA3},
    {56, 0xA7},  {57, 0xAB},  {58, 0xAE},  {59, 0xB5},  {60, 0xB6},  {61, 0xC6},  {62, 0xD7},  {63, 0xDE},
    {64, 0xE1},  {66, 0xE9},  {67, 0xED},  {68, 0xEE},  {69, 0xF3},  {70, 0xFA},  {71, 0xFB},  {72, 0xCE},
    {73, 0x4A},  {74, 0xD0},  {89, 0xF2},  {94, 0xEA},  {95, 0xF0},  {96, 0xE5},  {97, 0x61},  {98, 0x46},
    {99, 0x4C},  {100, 0xA9}, {101, 0xDD}, {102, 0xAC}, {103, 0xF8}, {104, 0xE4}, {105, 0xE3}, {106, 0xE2},
    {107, 0xE0}, {108, 0xC0}, {109, 0xD2}, {110, 0xCF}, {111, 0xCC}, {112, 0xC9}, {113, 0xCA}, {114, 0xF7},
    {117, 0x95}, {118, 0xC2}, {119, 0xC3}, {120, 0xC5}, {121, 0xCB}, {122, 0xCD}, {123, 0xD5}, {124, 0xB2},
    {125, 0xAA}, {126, 0x3F}, {127, 0x3F}, {129, 0xD8}, {131, 0x98}, {133, 0x99},
};
// Adding or removing a row without adjusting kTypeCount stops the build here. Ids are not checked:
// each must lie in 0..kMaxId, since AddType uses it directly as an array index.
static_assert(std::size(kRows) == VarTypeRegistry::kTypeCount);

// The default of a value type; the ones not listed are ints of -1.
TypedValue DefaultFor(int32_t id)
{
    // The choice made here also fixes the type's base type, because AddType copies it from the
    // default: id 49 is a long only because it is listed with MakeLongValue. Ids 126 and 127 share
    // a key but differ here, with defaults 0 and -1.
    switch (id) {
    case 0:
    case 1:
    case 126: return MakeIntValue(0);
    case 36: return MakeStringValue(String());
    case 49:
    case 56:
    case 71:
    case 118: return MakeLongValue(-1);
    case 110: return MakeLongValue(0);
    case 50: {
        AnyCoord coord;
        coord.level = -1; // all four bytes 0xFF
        return MakeCoordValue(coord);
    }
    default: return MakeIntValue(-1);
    }
}

// A deque keeps its elements in place when it grows at the end, so the pointers in byId and byKey
// stay valid while Build adds rows; a vector could move them. Unused slots stay null.
struct Registry {
    std::deque<VarType> types;
    std::array<const VarType*, VarTypeRegistry::kMaxId + 1> byId {};
    std::array<const VarType*, 256> byKey {};
};

Registry g_registry;
std::once_flag g_built;

void AddType(VarType& type, int32_t id, uint8_t key, const TypedValue& defaultValue)
{
    type.id = id;
    type.keyCode = key;
    type.baseType = defaultValue.baseType;
    AssignValue(type.defaultValue, defaultValue);
    if (g_registry.byId[size_t(id)] == nullptr)
        g_registry.byId[size_t(id)] = &type;
    if (g_registry.byKey[key] == nullptr)
        g_registry.byKey[key] = &type;
}

} // namespace

void VarTypeRegistry::Build()
{
    // A caller arriving while another thread is building waits until the table is complete.
    std::call_once(g_built, [] {
        for (const TypeRow& row : kRows)
            AddType(g_registry.types.emplace_back(), row.id, row.key, DefaultFor(row.id));
    });
}

const VarType* VarTypeRegistry::FindById(int32_t id)
{
    // The range check protects the array access; an id inside the range but without a row, such as
    // 2, still gives null.
    if (id < 0 || id > kMaxId)
        return nullptr;
    return g_registry.byId[size_t(id)];
}

const VarType* VarTypeRegistry::FindByKey(uint8_t key)
{
    // No range check is needed, since a uint8_t cannot exceed the array's 256 slots.
    return g_registry.byKey[key];
}

size_t VarTypeRegistry::Count()
{
    return g_registry.types.size();
}

} // namespace hvn
