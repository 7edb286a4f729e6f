// The world map operations: scripts choose the area, move and zoom the view, flash elements and
// categories, hide element classes and layers, and ask about areas, positions and elements. They
// act on the application's one world map state; before a world map component has made one (and
// after the last is destroyed) they pop their operands and push neutral values.

#include "script/ScriptEnvironment.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOps.h"
#include "script/ScriptRunner.h"
#include "ui/WorldMapComponent.h"

#include <algorithm>
#include <limits>

namespace hvn {
namespace {

using script_op::PopInts;
using script_op::PushIntResult;

// Handlers for the script operations on the world map. A handler pops its operands first, then
// looks up the map state or the area services through the runner's environment, and acts or pushes
// a result; popping first keeps the script stack balanced when there is no map. Positions arrive
// as one packed integer and mostly go back as two plain ones. The view centre and its target are
// held relative to the area's origin, so handlers subtract the origin on the way in and add it on
// the way out. Jumps write both centre and target, pans write the target alone.
WorldMapLink* LinkOf(const ScriptVMState& state)
{
    return state.runner != nullptr ? state.runner->Environment().WorldMap() : nullptr;
}

// Null when either the link or its state is absent, so callers make a single test. Operations that
// only need area definitions go through LinkOf instead and do not depend on a map state.
WorldMapState* StateOf(const ScriptVMState& state)
{
    WorldMapLink* link = LinkOf(state);
    return link != nullptr ? link->State() : nullptr;
}

// The area of an id, the default area when the id is unknown, or null.
SharedPtr<WorldMapArea> LookUpArea(const ScriptVMState& state, int32_t id)
{
    WorldMapLink* link = LinkOf(state);
    if (link == nullptr)
        return {};
    // The fallback means a non-null result does not prove that the id exists. Callers that must
    // match the id exactly, such as WorldMapAreaContains, walk the areas themselves.
    SharedPtr<WorldMapArea> area = link->Services().FindArea(id);
    return area ? area : link->Services().DefaultArea();
}

// Splits a packed position: level in bits 28 and 29, x in bits 14 to 27, z in bits 0 to 13. For
// example 320867456 is level 1, x 3200, z 3200. The top two bits are dropped and no field comes
// out negative; -1 unpacks to level 3, x 16383, z 16383.
WorldMapPosition Unpack(int32_t packed)
{
    const auto p = uint32_t(packed);
    return { int32_t((p >> 28) & 3), int32_t((p >> 14) & 0x3fff), int32_t(p & 0x3fff) };
}

// The inverse of Unpack. The fields are not masked, so the round trip holds only for a level of 0
// to 3 and for x and z of 0 to 16383; a larger value would spill into the neighbouring field.
int32_t PackMapCoord(int32_t level, int32_t x, int32_t z)
{
    return int32_t(uint32_t(level) << 28 | uint32_t(x) << 14 | uint32_t(z));
}

// Pushes a first, so b ends on top of the stack. A failed first push skips the second and raises.
const ScriptStatus* PushTwo(ScriptVMState& state, int32_t a, int32_t b)
{
    return state.PushInt(a) && state.PushInt(b) ? ScriptStatuses::Ok() : ScriptError::Raise();
}

// Whether an area takes part in position lookups and one of its sections' world rectangles holds
// (x, z), edges included; the level is not compared.
bool Contains(const WorldMapArea& area, const WorldMapPosition& p)
{
    if (!area.shown)
        return false;
    for (const WorldMapArea::ChunkMapping& section : area.mappings) {
        const WorldMapBox& r = section.first;
        // The box's y is the world z axis here. The far edges are summed in 64 bits so that a
        // large origin plus size cannot overflow. With x 3200 and width 64, positions 3200 to 3264
        // match.
        if (r.x <= p.x && int64_t(p.x) <= int64_t(r.x) + r.width && r.y <= p.z && int64_t(p.z) <= int64_t(r.y) + r.height)
            return true;
    }
    return false;
}

// What becomes of the jump position when an area is chosen: Clear takes none and drops a waiting
// one, Pending stores one and raises the pending flag, Kept stores one with the flag down.
enum class Centre : uint8_t { Clear, Pending, Kept };

// Shared body of the three area-choosing operations. The mode also decides how many operands are
// popped: Clear takes the area id alone, the others take the id and a packed position.
const ScriptStatus* SelectArea(ScriptVMState& state, Centre centre)
{
    int32_t v[2] = {};
    if (centre == Centre::Clear) {
        // PopInts is given only the array, whose length sets how many operands go, so the
        // one-operand form needs an array of its own.
        int32_t one[1];
        if (!PopInts(state, one))
            return ScriptError::Raise();
        v[0] = one[0];
    } else if (!PopInts(state, v)) {
        return ScriptError::Raise();
    }
    WorldMapState* map = StateOf(state);
    if (map == nullptr)
        return ScriptStatuses::Ok();
    // The area is chosen before the jump fields are written, so the values set below stand
    // whatever this call leaves in them.
    map->SelectArea(v[0]);
    if (centre == Centre::Clear) {
        // Unpack never yields a negative coordinate, so -1 cannot be mistaken for a stored
        // position.
        map->pendingJumpX = map->pendingJumpZ = -1;
        map->pendingJump = false;
    } else {
        const WorldMapPosition p = Unpack(v[1]);
        map->pendingJumpX = p.x;
        map->pendingJumpZ = p.z;
        map->pendingJump = centre == Centre::Pending;
    }
    return ScriptStatuses::Ok();
}

// Returns null on success and the raised status on failure, so that callers can write "if (failed
// = ...) return failed". That differs from the handlers, which return Ok. The output is left
// untouched on failure.
const ScriptStatus* PopOne(ScriptVMState& state, int32_t& value)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    value = v[0];
    return nullptr;
}

// Same convention as PopOne: null means success. Both operands are taken in one PopInts call, with
// v[0] going to a and v[1] to b.
const ScriptStatus* PopTwo(ScriptVMState& state, int32_t& a, int32_t& b)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    a = v[0];
    b = v[1];
    return nullptr;
}

// Centre and target to an area-relative position, clamped to the area (upper bound included).
void JumpTo(WorldMapState& map, int32_t mapX, int32_t mapZ)
{
    // Writing centre and target together leaves no pan in progress. The difference is taken in 64
    // bits to avoid overflow, and the inner max keeps the clamp's upper bound from falling below
    // its lower one. With origin 1000 and width 500, map x 1700 gives 700 and is held to 500,
    // while 900 gives -100 and is held to 0.
    map.centreX = map.targetCentreX = std::clamp(int32_t(int64_t(mapX) - map.originX), 0, std::max(map.areaWidth, 0));
    map.centreZ = map.targetCentreZ = std::clamp(int32_t(int64_t(mapZ) - map.originZ), 0, std::max(map.areaHeight, 0));
}

// Converts a packed world position to map coordinates through the current area. Use the output
// only after a true result; with no area chosen the answer is false.
bool WorldToMap(const WorldMapState& map, int32_t packed, WorldMapPosition& out)
{
    return map.Area() != nullptr && map.Area()->WorldToMap(Unpack(packed), out);
}

// Null for a layer outside 0 to 2. The two layer operations check that range before calling and
// dereference the result directly, so a new layer needs both their checks and this switch
// extended.
bool* LayerFlag(WorldMapState& map, int32_t layer)
{
    switch (layer) {
    case 0: return &map.hideIcons;
    case 1: return &map.hideWalls;
    case 2: return &map.hideMapScenes;
    default: return nullptr;
    }
}

const ScriptStatus* PushElement(ScriptVMState& state, WorldMapState* map)
{
    int32_t id = -1, position = -1;
    if (map == nullptr || !map->NextElement(id, position)) {
        // Both are set again because NextElement may have written to them before answering false;
        // the script must see the pair -1, -1 as the end.
        id = -1;
        position = -1;
    }
    return PushTwo(state, id, position);
}

// Starts a flash for one id, in the category list or the element list. The count and period are
// copied as they stand now, so a script sets them before it starts the flash.
const ScriptStatus* Flash(ScriptVMState& state, bool category)
{
    int32_t id = 0;
    if (const ScriptStatus* failed = PopOne(state, id))
        return failed;
    if (WorldMapState* map = StateOf(state)) {
        WorldMapFlash& entry = WorldMapFlashes::Entry(category ? map->flashCategories : map->flashElements, id);
        entry.flashesLeft = map->flashCount;
        entry.countdown = map->flashPeriod;
    }
    return ScriptStatuses::Ok();
}

} // namespace

namespace ScriptOp {

// Pops the area id alone and cancels a waiting jump.
const ScriptStatus* SetWorldMapArea(KilnApp*, ScriptVMState& state) { return SelectArea(state, Centre::Clear); }
// Pops the area id and a packed position, which is left as a pending jump.
const ScriptStatus* SetWorldMapAreaAt(KilnApp*, ScriptVMState& state) { return SelectArea(state, Centre::Pending); }
const ScriptStatus* SetWorldMapAreaKeepCentre(KilnApp*, ScriptVMState& state)
{
    // Stores the position like the pending form but leaves pendingJump false.
    return SelectArea(state, Centre::Kept);
}

const ScriptStatus* ReloadWorldMap(KilnApp*, ScriptVMState& state)
{
    if (WorldMapState* map = StateOf(state))
        map->Reset(true);
    return ScriptStatuses::Ok();
}

const ScriptStatus* WorldMapLoaded(KilnApp*, ScriptVMState& state)
{
    const WorldMapState* map = StateOf(state);
    // Only a progress of exactly 100 counts as loaded. A missing map reads 0, so a script polling
    // this simply goes on waiting.
    return PushIntResult(state, map != nullptr && map->Progress() == 100 ? 1 : 0);
}

const ScriptStatus* WorldMapAreaId(KilnApp*, ScriptVMState& state)
{
    const WorldMapState* map = StateOf(state);
    // The stored id is reported only while an area object is present; otherwise the answer is -1,
    // whatever areaId holds.
    return PushIntResult(state, map != nullptr && map->Area() != nullptr ? map->areaId : -1);
}

const ScriptStatus* WorldMapAreaZoom(KilnApp*, ScriptVMState& state)
{
    int32_t id = 0;
    if (const ScriptStatus* failed = PopOne(state, id))
        return failed;
    const SharedPtr<WorldMapArea> area = LookUpArea(state, id);
    // An unknown id gives the default area's value, so -1 appears only when there is no link or no
    // default area either.
    return PushIntResult(state, area ? area->byteValue : -1);
}

const ScriptStatus* WorldMapAreaBounds(KilnApp*, ScriptVMState& state)
{
    int32_t id = 0;
    if (const ScriptStatus* failed = PopOne(state, id))
        return failed;
    const SharedPtr<WorldMapArea> area = LookUpArea(state, id);
    WorldMapBox r;
    if (area)
        r = area->firstMappingBounds;
    // The order is low x, high y edge, high x, low y edge. A box at x 100, y 200, 50 wide and 30
    // high pushes 100, 230, 150, 200. The chain stops at the first push that fails.
    const bool ok = state.PushInt(r.x) && state.PushInt(r.y + r.height) && state.PushInt(r.x + r.width)
                    && state.PushInt(r.y);
    return ok ? ScriptStatuses::Ok() : ScriptError::Raise();
}

const ScriptStatus* WorldMapAreaSize(KilnApp*, ScriptVMState& state)
{
    int32_t id = 0;
    if (const ScriptStatus* failed = PopOne(state, id))
        return failed;
    const SharedPtr<WorldMapArea> area = LookUpArea(state, id);
    return area ? PushTwo(state, area->firstMappingBounds.width, area->firstMappingBounds.height) : PushTwo(state, 0, 0);
}

const ScriptStatus* WorldMapAreaDefaultPosition(KilnApp*, ScriptVMState& state)
{
    int32_t id = 0;
    if (const ScriptStatus* failed = PopOne(state, id))
        return failed;
    const SharedPtr<WorldMapArea> area = LookUpArea(state, id);
    // The 0 pushed without an area is also the packed form of level 0, x 0, z 0, so a script
    // cannot tell the two apart.
    return PushIntResult(state, area ? PackMapCoord(area->originLevel, area->originX, area->originZ) : 0);
}

const ScriptStatus* WorldMapAreaName(KilnApp*, ScriptVMState& state)
{
    int32_t id = 0;
    if (const ScriptStatus* failed = PopOne(state, id))
        return failed;
    const SharedPtr<WorldMapArea> area = LookUpArea(state, id);
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    // The type tag and the value are separate fields of the slot, so both have to be written for
    // the script to read a string.
    slot->baseType = &kVarBaseTypeString;
    slot->value.SetString(area ? area->secondName : String());
    return ScriptStatuses::Ok();
}

// Tests one area by exact index, with no fallback to the default area. The search goes on past an
// area with the right index that does not hold the position, and null areas are skipped.
const ScriptStatus* WorldMapAreaContains(KilnApp*, ScriptVMState& state)
{
    int32_t packed = 0, id = 0;
    if (const ScriptStatus* failed = PopTwo(state, packed, id))
        return failed;
    WorldMapLink* link = LinkOf(state);
    bool found = false;
    if (link != nullptr) {
        const WorldMapPosition p = Unpack(packed);
        WorldMapServices& services = link->Services();
        for (size_t i = 0; i < services.AreaCount() && !found; ++i) {
            const SharedPtr<WorldMapArea> area = services.AreaAt(i);
            found = area && area->index == id && Contains(*area, p);
        }
    }
    return PushIntResult(state, found ? 1 : 0);
}

// The first area in service order that holds the position wins, which settles overlaps. With no
// match the default area's index is pushed, so the answer alone does not prove that the area holds
// the position; WorldMapAreaContains tells that.
const ScriptStatus* WorldMapAreaAt(KilnApp*, ScriptVMState& state)
{
    int32_t packed = 0;
    if (const ScriptStatus* failed = PopOne(state, packed))
        return failed;
    WorldMapLink* link = LinkOf(state);
    if (link == nullptr)
        return PushIntResult(state, -1);
    const WorldMapPosition p = Unpack(packed);
    WorldMapServices& services = link->Services();
    for (size_t i = 0; i < services.AreaCount(); ++i) {
        const SharedPtr<WorldMapArea> area = services.AreaAt(i);
        if (area && Contains(*area, p))
            return PushIntResult(state, area->index);
    }
    const SharedPtr<WorldMapArea> fallback = services.DefaultArea();
    return PushIntResult(state, fallback ? fallback->index : -1);
}

const ScriptStatus* WorldMapCentre(KilnApp*, ScriptVMState& state)
{
    const WorldMapState* map = StateOf(state);
    if (map == nullptr)
        return PushTwo(state, -1, -1);
    // Gives the current centre, not the pan target, in map coordinates: origin 1000 and centre 120
    // push 1120.
    return PushTwo(state, map->originX + map->centreX, map->originZ + map->centreZ);
}

// Takes the centre as a map position on level 0 and converts it to world coordinates. A centre
// that the area cannot convert reads as -1, -1, the same as no map.
const ScriptStatus* WorldMapCentreWorld(KilnApp*, ScriptVMState& state)
{
    const WorldMapState* map = StateOf(state);
    WorldMapPosition world;
    if (map == nullptr || map->Area() == nullptr
        || !map->Area()->MapToWorld({ 0, map->originX + map->centreX, map->originZ + map->centreZ }, world))
        return PushTwo(state, -1, -1);
    return PushTwo(state, world.x, world.z);
}

const ScriptStatus* WorldMapVisibleSize(KilnApp*, ScriptVMState& state)
{
    const WorldMapState* map = StateOf(state);
    return map != nullptr ? PushTwo(state, map->visibleTilesX2, map->visibleTilesZ2) : PushTwo(state, 0, 0);
}

// Moves the view at once to a packed map position; the packed level plays no part.
const ScriptStatus* WorldMapJumpTo(KilnApp*, ScriptVMState& state)
{
    int32_t packed = 0;
    if (const ScriptStatus* failed = PopOne(state, packed))
        return failed;
    if (WorldMapState* map = StateOf(state)) {
        const WorldMapPosition p = Unpack(packed);
        JumpTo(*map, p.x, p.z);
    }
    return ScriptStatuses::Ok();
}

const ScriptStatus* WorldMapJumpToWorld(KilnApp*, ScriptVMState& state)
{
    int32_t packed = 0;
    if (const ScriptStatus* failed = PopOne(state, packed))
        return failed;
    WorldMapState* map = StateOf(state);
    WorldMapPosition p;
    // A world position with no place on the current area leaves the view as it was, without an
    // error.
    if (map != nullptr && WorldToMap(*map, packed, p))
        JumpTo(*map, p.x, p.z);
    return ScriptStatuses::Ok();
}

// Moves the target only, leaving the current centre in place. Unlike JumpTo, the target is not
// clamped to the area: origin 1000 and map x 900 store -100.
const ScriptStatus* WorldMapPanTo(KilnApp*, ScriptVMState& state)
{
    int32_t packed = 0;
    if (const ScriptStatus* failed = PopOne(state, packed))
        return failed;
    if (WorldMapState* map = StateOf(state)) {
        const WorldMapPosition p = Unpack(packed);
        map->targetCentreX = p.x - map->originX;
        map->targetCentreZ = p.z - map->originZ;
    }
    return ScriptStatuses::Ok();
}

// As WorldMapPanTo, for a world position. The target changes only when the current area can
// convert the position.
const ScriptStatus* WorldMapPanToWorld(KilnApp*, ScriptVMState& state)
{
    int32_t packed = 0;
    if (const ScriptStatus* failed = PopOne(state, packed))
        return failed;
    WorldMapState* map = StateOf(state);
    WorldMapPosition p;
    if (map != nullptr && WorldToMap(*map, packed, p)) {
        map->targetCentreX = p.x - map->originX;
        map->targetCentreZ = p.z - map->originZ;
    }
    return ScriptStatuses::Ok();
}

// Converts a packed map position to world x and z. The level of the result is not pushed.
const ScriptStatus* WorldMapToWorld(KilnApp*, ScriptVMState& state)
{
    int32_t packed = 0;
    if (const ScriptStatus* failed = PopOne(state, packed))
        return failed;
    const WorldMapState* map = StateOf(state);
    WorldMapPosition world;
    if (map == nullptr || map->Area() == nullptr || !map->Area()->MapToWorld(Unpack(packed), world))
        return PushTwo(state, -1, -1);
    return PushTwo(state, world.x, world.z);
}

// The reverse of WorldMapToWorld, with the same -1, -1 when there is no area or no conversion.
const ScriptStatus* WorldToWorldMap(KilnApp*, ScriptVMState& state)
{
    int32_t packed = 0;
    if (const ScriptStatus* failed = PopOne(state, packed))
        return failed;
    const WorldMapState* map = StateOf(state);
    WorldMapPosition p;
    if (map == nullptr || !WorldToMap(*map, packed, p))
        return PushTwo(state, -1, -1);
    return PushTwo(state, p.x, p.z);
}

const ScriptStatus* SetWorldMapZoom(KilnApp*, ScriptVMState& state)
{
    int32_t zoom = 0;
    if (const ScriptStatus* failed = PopOne(state, zoom))
        return failed;
    if (WorldMapState* map = StateOf(state)) {
        map->targetScale = WorldMapZoom::ScaleOf(zoom);
        // A real change of scale stops a running pan by pulling the target back to the current
        // centre, so a script that wants both must zoom first and pan afterwards. Asking for the
        // scale already shown leaves the pan alone.
        if (map->targetScale != map->scale) {
            map->targetCentreX = map->centreX;
            map->targetCentreZ = map->centreZ;
        }
    }
    return ScriptStatuses::Ok();
}

const ScriptStatus* WorldMapZoom(KilnApp*, ScriptVMState& state)
{
    const WorldMapState* map = StateOf(state);
    // Reads the target scale, so a script gets back the zoom it asked for even while the shown
    // scale differs. The name before "::" is looked up among types and namespaces only, so it
    // finds the zoom helper and not this function.
    return PushIntResult(state, map != nullptr ? WorldMapZoom::ZoomOf(map->targetScale) : 0);
}

// Rewinds the cursor, then steps once. The cursor lives in the map state, so there is one walk at
// a time: starting another restarts the first. The walk goes on with WorldMapNextElement until -1,
// -1.
const ScriptStatus* WorldMapFirstElement(KilnApp*, ScriptVMState& state)
{
    WorldMapState* map = StateOf(state);
    if (map != nullptr)
        map->elementCursor = -1;
    return PushElement(state, map);
}

const ScriptStatus* WorldMapNextElement(KilnApp*, ScriptVMState& state) { return PushElement(state, StateOf(state)); }

const ScriptStatus* WorldMapNearestElement(KilnApp*, ScriptVMState& state)
{
    int32_t id = 0, packed = 0;
    if (const ScriptStatus* failed = PopTwo(state, id, packed))
        return failed;
    const WorldMapState* map = StateOf(state);
    // Elements are searched only in the ready stage; before that the answer is -1, the same as for
    // an id with no element.
    if (map == nullptr || map->loadStage != WorldMapState::kReadyStage)
        return PushIntResult(state, -1);
    const WorldMapPosition p = Unpack(packed);
    // Element tiles are relative to the area's origin, so the wanted position is brought into the
    // same frame once, before the loop.
    const int32_t x = p.x - map->originX;
    const int32_t z = p.z - map->originZ;
    const WorldMapElement* best = nullptr;
    uint32_t bestDistance = std::numeric_limits<uint32_t>::max();
    for (const WorldMapElement& e : map->elements) {
        if (e.elementId != id)
            continue;
        // Squares in 32 bits, as the distances of map positions always fit.
        const auto dx = uint32_t(e.tileX - x);
        const auto dz = uint32_t(e.tileZ - z);
        // Unsigned wrap-around still gives the right square for a negative difference: -3 becomes
        // 4294967293, whose square is 9 in 32 bits. Differences of -3 and 4 give 25.
        const uint32_t distance = dx * dx + dz * dz;
        // The strict comparison keeps the earlier element on a tie.
        if (best == nullptr || distance < bestDistance) {
            best = &e;
            bestDistance = distance;
        }
    }
    if (best == nullptr)
        return PushIntResult(state, -1);
    // The origin is added back so that the result is a map position, and the level is the
    // element's own, not the one asked about.
    return PushIntResult(state, PackMapCoord(best->level, map->originX + best->tileX, map->originZ + best->tileZ));
}

const ScriptStatus* WorldMapElementDisabled(KilnApp*, ScriptVMState& state)
{
    int32_t element = 0;
    if (const ScriptStatus* failed = PopOne(state, element))
        return failed;
    const WorldMapState* map = StateOf(state);
    // Ids outside the definitions read 0.
    const bool inside = map != nullptr && element >= 0 && size_t(element) < map->elementDisabled.size();
    return PushIntResult(state, inside ? map->elementDisabled[size_t(element)] : 0);
}

const ScriptStatus* SetWorldMapElementDisabled(KilnApp*, ScriptVMState& state)
{
    int32_t element = 0, value = 0;
    if (const ScriptStatus* failed = PopTwo(state, element, value))
        return failed;
    WorldMapState* map = StateOf(state);
    if (map == nullptr)
        return ScriptStatuses::Ok();
    // Ids outside the definitions change nothing.
    if (element >= 0 && size_t(element) < map->elementDisabled.size())
        map->elementDisabled[size_t(element)] = value == 1 ? 1 : 0;
    // Set back to 0 even when the id was out of range and no flag changed.
    map->lastRefresh = 0;
    return ScriptStatuses::Ok();
}

const ScriptStatus* WorldMapCategoryHidden(KilnApp*, ScriptVMState& state)
{
    int32_t category = 0;
    if (const ScriptStatus* failed = PopOne(state, category))
        return failed;
    const WorldMapState* map = StateOf(state);
    if (map == nullptr)
        return PushIntResult(state, 0);
    // Looked up with find so that asking adds no entry; a category never set reads as shown.
    const auto it = map->categoryHidden.find(category);
    return PushIntResult(state, it != map->categoryHidden.end() && it->second ? 1 : 0);
}

const ScriptStatus* SetWorldMapCategoryHidden(KilnApp*, ScriptVMState& state)
{
    int32_t category = 0, value = 0;
    if (const ScriptStatus* failed = PopTwo(state, category, value))
        return failed;
    if (WorldMapState* map = StateOf(state)) {
        // The index operator creates the entry when needed, so no range check applies to the
        // category. Only the value 1 hides; 0, 2 or -1 show it again.
        map->categoryHidden[category] = value == 1;
        map->lastRefresh = 0;
    }
    return ScriptStatuses::Ok();
}

const ScriptStatus* WorldMapLabelClassHidden(KilnApp*, ScriptVMState& state)
{
    int32_t sizeClass = 0;
    if (const ScriptStatus* failed = PopOne(state, sizeClass))
        return failed;
    // Checked before the map is looked at, so a bad class raises whether or not a map exists.
    if (sizeClass < 0 || sizeClass > 2)
        return ScriptError::Raise();
    const WorldMapState* map = StateOf(state);
    return PushIntResult(state, map != nullptr && map->hideLabelled[size_t(sizeClass)] ? 1 : 0);
}

const ScriptStatus* SetWorldMapLabelClassHidden(KilnApp*, ScriptVMState& state)
{
    int32_t sizeClass = 0, value = 0;
    if (const ScriptStatus* failed = PopTwo(state, sizeClass, value))
        return failed;
    WorldMapState* map = StateOf(state);
    // This comes before the range check, so the refresh mark is reset even when the operation then
    // raises.
    if (map != nullptr)
        map->lastRefresh = 0;
    if (sizeClass < 0 || sizeClass > 2)
        return ScriptError::Raise();
    if (map != nullptr)
        map->hideLabelled[size_t(sizeClass)] = value == 1;
    return ScriptStatuses::Ok();
}

const ScriptStatus* WorldMapLayerHidden(KilnApp*, ScriptVMState& state)
{
    int32_t layer = 0;
    if (const ScriptStatus* failed = PopOne(state, layer))
        return failed;
    // This check also guards the dereference below, since LayerFlag answers null outside 0 to 2.
    if (layer < 0 || layer > 2)
        return ScriptError::Raise();
    WorldMapState* map = StateOf(state);
    return PushIntResult(state, map != nullptr && *LayerFlag(*map, layer) ? 1 : 0);
}

const ScriptStatus* SetWorldMapLayerHidden(KilnApp*, ScriptVMState& state)
{
    int32_t layer = 0, value = 0;
    if (const ScriptStatus* failed = PopTwo(state, layer, value))
        return failed;
    WorldMapState* map = StateOf(state);
    if (map != nullptr)
        map->lastRefresh = 0;
    // Must stay ahead of the write through LayerFlag, which would otherwise go through a null
    // pointer for an unknown layer.
    if (layer < 0 || layer > 2)
        return ScriptError::Raise();
    if (map != nullptr)
        *LayerFlag(*map, layer) = value == 1;
    return ScriptStatuses::Ok();
}

const ScriptStatus* WorldMapShowOnlyMapped(KilnApp*, ScriptVMState& state)
{
    const WorldMapState* map = StateOf(state);
    return PushIntResult(state, map != nullptr && map->showOnlyMapped ? 1 : 0);
}

const ScriptStatus* SetWorldMapShowOnlyMapped(KilnApp*, ScriptVMState& state)
{
    int32_t value = 0;
    if (const ScriptStatus* failed = PopOne(state, value))
        return failed;
    if (WorldMapState* map = StateOf(state))
        map->showOnlyMapped = value == 1;
    return ScriptStatuses::Ok();
}

const ScriptStatus* FlashWorldMapElement(KilnApp*, ScriptVMState& state) { return Flash(state, false); }
const ScriptStatus* FlashWorldMapCategory(KilnApp*, ScriptVMState& state) { return Flash(state, true); }

// Empties both lists but keeps the count, the period and the forever setting for later flashes.
const ScriptStatus* ClearWorldMapFlashes(KilnApp*, ScriptVMState& state)
{
    if (WorldMapState* map = StateOf(state)) {
        map->flashElements.clear();
        map->flashCategories.clear();
    }
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetWorldMapFlashForever(KilnApp*, ScriptVMState& state)
{
    int32_t value = 0;
    if (const ScriptStatus* failed = PopOne(state, value))
        return failed;
    if (WorldMapState* map = StateOf(state))
        map->flashForever = value == 1;
    return ScriptStatuses::Ok();
}

// The value is stored as given, without a range check, and Flash copies it into the countdown of
// flashes started afterwards.
const ScriptStatus* SetWorldMapFlashPeriod(KilnApp*, ScriptVMState& state)
{
    int32_t value = 0;
    if (const ScriptStatus* failed = PopOne(state, value))
        return failed;
    if (WorldMapState* map = StateOf(state))
        map->flashPeriod = value;
    return ScriptStatuses::Ok();
}

const ScriptStatus* ResetWorldMapFlashPeriod(KilnApp*, ScriptVMState& state)
{
    if (WorldMapState* map = StateOf(state))
        map->flashPeriod = WorldMapState::kDefaultFlashPeriod;
    return ScriptStatuses::Ok();
}

// Stored unchecked as well; Flash reads it as the starting number of flashes, so an entry already
// started keeps the count it was given.
const ScriptStatus* SetWorldMapFlashCount(KilnApp*, ScriptVMState& state)
{
    int32_t value = 0;
    if (const ScriptStatus* failed = PopOne(state, value))
        return failed;
    if (WorldMapState* map = StateOf(state))
        map->flashCount = value;
    return ScriptStatuses::Ok();
}

const ScriptStatus* ResetWorldMapFlashCount(KilnApp*, ScriptVMState& state)
{
    if (WorldMapState* map = StateOf(state))
        map->flashCount = WorldMapState::kDefaultFlashCount;
    return ScriptStatuses::Ok();
}

} // namespace ScriptOp
} // namespace hvn
