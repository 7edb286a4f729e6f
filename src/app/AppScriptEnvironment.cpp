/*
 * Gives script operations their way into the running application, either by handing out pointers
 * to its stores or by wrapping world objects as script subjects. Lookups start at the shared
 * Subsystems on each call, so a missing store gives null or an empty subject instead of a stale
 * one. Scenery is searched first as placed objects and then as items drawn by a group, which get a
 * subject class of their own. The graphics, lobby, camera and render step helpers are built once
 * with the environment and live as long as it does.
 */
#include "app/AppScriptEnvironment.h"

#include "app/AppInterfaces.h"
#include "app/AppRenderSteps.h"
#include "app/AppScriptCamera.h"
#include "app/AppScriptGraphics.h"
#include "app/AppScriptLobby.h"
#include "app/AppTargetTriggers.h"
#include "app/AppWorldMap.h"
#include "app/AppWorldTargets.h"
#include "app/Subsystems.h"
#include "definitions/ConfigDefinitions.h"
#include "core/HeapShared.h"
#include "handlers/EntityTables.h"
#include "scene/ObjectGroupEntity.h"
#include "scene/ItemStackEntity.h"
#include "scene/MapSquare.h"
#include "scene/PlacedObject.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneryZone.h"
#include "scene/TileEntityRegistry.h"
#include "scene/PlayerCharacter.h"
#include "world/WorldState.h"
#include "vars/ComponentIndex.h"
#include "vars/GroupState.h"
#include "vars/PlayerVarDomain.h"
#include "vars/VarStore.h"

namespace hvn {

namespace {

// 64 x 64 tiles to a map square.
constexpr int32_t kTilesPerSquareShift = 6;
// 63 covers the low six bits, so tile 3222 splits into square 3222 >> 6 = 50 and tile 3222 & 63 =
// 22 inside it.
constexpr int32_t kTileInSquareMask = 63;

// Scenery a band group draws, as a subject: the group's record of the placement stands for the
// object, which may have none of its own. Holding the group keeps the record (and the item
// object, when there is one) for as long as the run holds the subject.
class BatchedScenerySubject final : public ScriptSubject {
public:
    BatchedScenerySubject(SharedPtr<ObjectGroupEntity> group, size_t item) : m_group(std::move(group)), m_item(item) {}

    [[nodiscard]] bool IsSceneEntity() const override { return true; }
    [[nodiscard]] bool DefinitionName(String& name) const override
    {
        const GroupItem& item = Item();
        if (!item.definition)
            return false;
        name = item.definition->name;
        return true;
    }
    [[nodiscard]] bool ScriptFlag() const override { return Item().scriptFlag != 0; }
    // The flag goes into the group's own record, so it outlasts this subject, and another subject
    // made for the same item reads it back.
    void SetScriptFlag(bool flag) override { Item().scriptFlag = flag ? 1 : 0; }
    // An item object's node where there is one; else the group's node carried to the item's
    // pivot, where an item object's node would stand.
    [[nodiscard]] bool WorldPosition(float& x, float& y, float& z) const override
    {
        if (SceneNode* node = ItemNode()) {
            const Vector3f at = node->GetWorldPosition();
            x = at.x;
            y = at.y;
            z = at.z;
            return true;
        }
        SceneNode* group = m_group->Node();
        if (group == nullptr)
            return false;
        const Vector3f at = group->GetWorldPosition();
        const GroupItem& item = Item();
        // The pivot is added axis by axis, with no rotation or scale of the group applied: a group
        // at (100, 0, 200) and a pivot of (5, 1, 7) give (105, 1, 207).
        x = at.x + item.pivot.x;
        y = at.y + item.pivot.y;
        z = at.z + item.pivot.z;
        return true;
    }
    // An item without an item object keeps its box in world units (the group moved it there).
    [[nodiscard]] bool WorldBox(std::array<float, 6>& box) const override
    {
        if (SceneNode* node = ItemNode()) {
            const BoundingBox& bounds = node->GetWorldBounds();
            box = {bounds.min.x, bounds.min.y, bounds.min.z, bounds.max.x, bounds.max.y, bounds.max.z};
            return true;
        }
        const BoundingBox& bounds = Item().box;
        // An empty box counts as having no box, and the caller's array is left as it was.
        if (bounds.IsEmpty())
            return false;
        box = {bounds.min.x, bounds.min.y, bounds.min.z, bounds.max.x, bounds.max.y, bounds.max.z};
        return true;
    }

private:
    // The item is looked up by index at each use, so no reference into the items container is kept
    // between calls. The index is not checked here: it must stay within the container and go on
    // naming the same item while the subject lives.
    [[nodiscard]] GroupItem& Item() const { return m_group->items[m_item]; }
    [[nodiscard]] SceneNode* ItemNode() const
    {
        const ItemObjectEntity* object = Item().itemObject.Get();
        return object != nullptr ? object->Node() : nullptr;
    }

    SharedPtr<ObjectGroupEntity> m_group;
    size_t m_item;
};

} // namespace

// Members are built in the order the class declares them, whatever the order written here.
// m_graphics must therefore stay declared before m_camera, which borrows its pointer; destruction
// runs in reverse, so the camera also goes first.
AppScriptEnvironment::AppScriptEnvironment(KilnApp& app, Subsystems& subsystems)
    : m_subsystems(subsystems)
    , m_graphics(std::make_unique<AppScriptGraphics>(app, subsystems))
    , m_lobby(std::make_unique<AppScriptLobby>(subsystems))
    , m_camera(std::make_unique<AppScriptCamera>(subsystems, m_graphics.get()))
    , m_renderSteps(std::make_unique<AppRenderSteps>(subsystems))
{
    // The lookups installed here capture the m_lobby object and the application, so neither may be
    // released while the lobby state can still be called.
    m_lobby->Connect(Lobby(), app);
}

// Defined here because the header only forward-declares the helper classes, and unique_ptr needs
// their complete types to delete them.
AppScriptEnvironment::~AppScriptEnvironment() = default;

ScriptCameraHost* AppScriptEnvironment::Camera() const
{
    return m_camera.get();
}

SharedPtr<ScriptSubject> AppScriptEnvironment::CharacterSubject(int32_t index) const
{
    if (!m_subsystems.worldTargets)
        return {};
    WorldTargetQuery query;
    query.kind = WorldTargetQuery::Kind::Character;
    query.id = index;
    return m_subsystems.worldTargets->SubjectOf(query);
}

SharedPtr<ScriptSubject> AppScriptEnvironment::PlayerSubject(int32_t index) const
{
    if (!m_subsystems.worldTargets)
        return {};
    WorldTargetQuery query;
    query.kind = WorldTargetQuery::Kind::Player;
    query.id = index;
    return m_subsystems.worldTargets->SubjectOf(query);
}

SharedPtr<ScriptSubject> AppScriptEnvironment::ScenerySubject(int32_t level, int32_t tileX, int32_t tileZ,
                                                              int32_t id) const
{
    // Negative tiles are refused before the split below, where -1 would become square -1 and tile
    // 63 and so look like a real position within a square.
    if (!m_subsystems.sceneManager || tileX < 0 || tileZ < 0)
        return {};
    const SceneRef& scene = m_subsystems.sceneManager->GetCurrentScene();
    if (!scene)
        return {};
    MapSquare* square = MapSquare::FromCell(*scene, tileX >> kTilesPerSquareShift, tileZ >> kTilesPerSquareShift);
    if (square == nullptr)
        return {};
    // An empty bucket and one holding another kind of entity both come out of the cast as null,
    // and the tile then has no scenery to offer.
    auto* zone = dynamic_cast<SceneryZone*>(*square->GetTileBucket(tileX & kTileInSquareMask, tileZ & kTileInSquareMask));
    if (zone == nullptr)
        return {};
    // The order of the lists matters when several objects match, because the first match is
    // returned.
    for (const SceneryZone::ObjectList* list : { &zone->individualObjects, &zone->changedObjects, &zone->bandObjects }) {
        for (const SharedPtr<PlacedObject>& object : *list) {
            // An object marked removed may still sit in a list, so it is passed over and the
            // search goes on to a live one.
            if (!object || object->removed != 0 || object->GetDefinitionId() != id)
                continue;
            const PlacedObject::Values& values = object->PlacementValues();
            // The placement's own tile is compared, since a zone's lists are not taken to hold
            // this tile's objects alone. A level of -1 matches any level: an object on level 2 is
            // accepted for -1 or 2 and refused for 1.
            if (values.tileX != tileX || values.tileZ != tileZ || (level != -1 && object->Level() != level))
                continue;
            return SharedPtr<ScriptSubject>(MakeHeapShared<TargetSceneSubject>(
                SharedPtr<SceneEntity>(object), int32_t(EntityKind::PlacedObject)));
        }
    }
    // Scenery a band group draws has no object in the lists: the group's record of it answers.
    SceneryZone::BatchedScenery batched = zone->FindBatchedScenery(level, tileX, tileZ, id);
    if (batched.group)
        return SharedPtr<ScriptSubject>(MakeHeapShared<BatchedScenerySubject>(std::move(batched.group), batched.item));
    return {};
}

SharedPtr<ScriptSubject> AppScriptEnvironment::PileSubject(int32_t level, int32_t tileX, int32_t tileZ) const
{
    // There is no "any level" value here as there is for scenery: -1 finds nothing, like any other
    // negative level.
    if (!m_subsystems.tileEntityRegistry || level < 0)
        return {};
    ItemStackEntity* stack = m_subsystems.tileEntityRegistry->Find({ level, tileX, tileZ });
    if (stack == nullptr)
        return {};
    // The registry hands out a raw pointer, so a shared reference is taken from the pile itself to
    // give to the subject. If the pile cannot supply one, no subject is made.
    SharedPtr<ItemStackEntity> held = stack->SharedFromThis();
    if (!held)
        return {};
    return SharedPtr<ScriptSubject>(
        MakeHeapShared<TargetSceneSubject>(SharedPtr<SceneEntity>(held), int32_t(EntityKind::ItemStack)));
}

const ScreenProjectionView* AppScriptEnvironment::ProjectionView(std::array<int32_t, 4>& viewport) const
{
    const WorldState* world = m_camera->World();
    // Until a view has been recorded the caller gets null and its viewport array is not written.
    if (world == nullptr || !world->lastViewSet)
        return nullptr;
    // The matrices are stored for row vectors: element (c, r) multiplies a point's coordinate c
    // into clip row r, and the view's third column gives the depth.
    const float* vp = world->lastView.viewProjection.m;
    const float* view = world->lastView.view.m;
    for (size_t c = 0; c < 4; ++c) {
        for (size_t r = 0; r < 4; ++r)
            m_projection.columns[c][r] = vp[c * 4 + r];
        // The index c * 4 + 2 picks entries 2, 6, 10 and 14 for c = 0 to 3, which together form
        // the depth row.
        m_projection.depthRow[c] = view[c * 4 + 2];
    }
    viewport = { 0, 0, world->lastViewWidth, world->lastViewHeight };
    // The result points at the single m_projection member, so the next call overwrites what an
    // earlier caller may still be holding.
    return &m_projection;
}

int32_t AppScriptEnvironment::FindPlayerByName(const String& name, bool) const
{
    if (!m_subsystems.playerTable)
        return -1;
    int32_t found = -1;
    m_subsystems.playerTable->ForEachActive([&](const CharacterRef& character) {
        const auto* player = dynamic_cast<const PlayerCharacter*>(character.Get());
        // The walk is not stopped at a match, so the test of found keeps the first matching player
        // when several share a name.
        if (found == -1 && player != nullptr && player->server.displayName == name.CStr())
            found = player->CharacterIndex();
    });
    return found;
}

WorldMapLink* AppScriptEnvironment::WorldMap() const
{
    return m_subsystems.interfaces ? &m_subsystems.interfaces->WorldMap().Link() : nullptr;
}

ScriptRenderSteps* AppScriptEnvironment::RenderSteps() const
{
    // The helper exists from construction on, so its target is what tells whether there is a
    // renderer to step.
    return m_renderSteps->Target() != nullptr ? m_renderSteps.get() : nullptr;
}

int32_t AppScriptEnvironment::Language() const
{
    return int32_t(m_subsystems.definitionLanguage);
}

const ConfigDefinitions* AppScriptEnvironment::Definitions() const
{
    return m_subsystems.definitions.get();
}

ComponentIndex* AppScriptEnvironment::ComponentChanges() const
{
    return m_subsystems.componentIndex.get();
}

VarDomain* AppScriptEnvironment::ClientVariables() const
{
    // The domain is a member of the store, so the store itself must be tested, and the returned
    // pointer is good only while that store lives.
    return m_subsystems.varStore ? &m_subsystems.varStore->clientVars : nullptr;
}

const StatTable* AppScriptEnvironment::Stats() const
{
    return m_subsystems.varStore ? &m_subsystems.varStore->stats : nullptr;
}

VarDomain* AppScriptEnvironment::RunDomain(uint32_t domainId) const
{
    // The store is tested inside the cases that use it and not up front, because domains 0 and 9
    // come from elsewhere and must answer without it.
    VarStore* vars = m_subsystems.varStore.get();
    switch (domainId) {
    case 0: return m_subsystems.playerVars.get();
    case 2: return vars != nullptr ? &vars->clientVars : nullptr;
    case 6: return vars != nullptr ? vars->ServerTempDomain() : nullptr;
    case 9: return m_subsystems.groupState ? &m_subsystems.groupState->variables : nullptr;
    default: return nullptr;
    }
}

SpriteAtlas* AppScriptEnvironment::InterfaceSprites() const
{
    return m_subsystems.spriteAtlas.get();
}

ScriptGraphicsHost* AppScriptEnvironment::Graphics() const
{
    // The settings and the prefetch are borrowed afresh: either may have been built or released
    // since the last operation.
    m_graphics->Refresh();
    return m_graphics.get();
}

} // namespace hvn
