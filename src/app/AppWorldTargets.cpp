/*
 * Resolves a query against the live tables and the current scene. FindTarget switches on the
 * query's kind, checks that the holder of that kind exists and has the target, and hands back an
 * id as the argument; SubjectOf wraps a character or player for a script. Both read the subsystem
 * pointers anew on each call and keep nothing between calls.
 */
#include "app/AppWorldTargets.h"

#include "app/AppTargetTriggers.h"
#include "app/Subsystems.h"
#include "core/HeapShared.h"
#include "handlers/EntityTables.h"
#include "scene/ItemStackEntity.h"
#include "scene/PlacementChangeQueue.h"
#include "scene/PlacementRecord.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/TileEntityRegistry.h"

#include <algorithm>

namespace hvn {

bool AppWorldTargets::FindTarget(const WorldTargetQuery& query, int32_t& argument)
{
    // Each case writes the argument only just before it returns true, so on false the caller's
    // value is unchanged.
    switch (query.kind) {
    case WorldTargetQuery::Kind::Character:
        if (!m_subsystems.npcTable || !m_subsystems.npcTable->Find(query.id))
            return false;
        argument = query.id;
        return true;
    case WorldTargetQuery::Kind::Player:
        if (!m_subsystems.playerTable || !m_subsystems.playerTable->Slot(query.id))
            return false;
        argument = query.id;
        return true;
    case WorldTargetQuery::Kind::TileStack: {
        // A link made without a tile (level -1) has no stack to find.
        if (!m_subsystems.tileEntityRegistry || query.level < 0)
            return false;
        ItemStackEntity* stack = m_subsystems.tileEntityRegistry->Find({ query.level, query.tileX, query.tileZ });
        if (stack == nullptr || stack->Entries().empty())
            return false;
        const std::vector<ItemStackEntry>& entries = stack->Entries();
        // The queried item may lie anywhere in the stack, but the argument is the first entry's
        // id: with entries 5 and 9, a query for 9 succeeds and gives 5.
        if (std::none_of(entries.begin(), entries.end(),
                         [&query](const ItemStackEntry& entry) { return entry.itemId == query.id; }))
            return false;
        argument = entries.front().itemId;
        return true;
    }
    case WorldTargetQuery::Kind::PlacedObject: {
        if (!m_subsystems.sceneManager || query.level < 0)
            return false;
        const SceneRef& scene = m_subsystems.sceneManager->GetCurrentScene();
        if (!scene)
            return false;
        ObjectPlacement placement;
        placement.shape = query.shape;
        placement.rotation = query.rotation;
        // The record is a local search key. The argument comes from the object found, so a query
        // with id 10 may give 12.
        const PlacementRecord record(PlacementRecord::kFirstCreateMode, query.id, -1,
                                     { query.level, query.tileX, query.tileZ }, placement, false);
        ObjectEntity* object = PlacementChangeQueue::FindStandingObject(*scene, record);
        if (object == nullptr)
            return false;
        argument = object->GetDefinitionId();
        return true;
    }
    }
    return false;
}

SharedPtr<ScriptSubject> AppWorldTargets::SubjectOf(const WorldTargetQuery& query) const
{
    CharacterRef character;
    int32_t kind = 0;
    if (query.kind == WorldTargetQuery::Kind::Character && m_subsystems.npcTable) {
        character = m_subsystems.npcTable->Find(query.id);
        kind = ScriptSubject::kKindNpc;
    } else if (query.kind == WorldTargetQuery::Kind::Player && m_subsystems.playerTable) {
        character = m_subsystems.playerTable->Slot(query.id);
        kind = ScriptSubject::kKindPlayer;
    }
    // A kind of 0 gets no further than this, as both branches that fetch a character also set the
    // kind.
    if (!character)
        return {};
    return SharedPtr<ScriptSubject>(MakeHeapShared<TargetCharacterSubject>(kind, query.id, std::move(character)));
}

} // namespace hvn
