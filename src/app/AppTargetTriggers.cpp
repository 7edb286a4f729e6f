/*
 * Starts the script that belongs to a trigger on a world target and lets it question that target.
 * RunTargetTrigger checks the runner and the script, fills a state with the argument and the
 * subject, and runs it. The two subject classes answer by casting the entity they hold: a question
 * that does not suit the entity gets false, and a flag set on one that cannot keep it is ignored.
 * Positions and boxes come from the entity's scene node, so an entity without a node has neither.
 */
#include "app/AppTargetTriggers.h"

#include "definitions/SceneryDefinition.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/PlacedObject.h"
#include "scene/PlayerCharacter.h"
#include "scene/SceneNode.h"
#include "script/ScriptCache.h"
#include "script/ScriptRunner.h"
#include "script/ScriptVMState.h"

namespace hvn {

namespace {

// The trigger scripts of targeted links are looked up for any category.
constexpr int32_t kAnyCategory = -1;

} // namespace

bool TargetCharacterSubject::DefinitionName(String& name) const
{
    // The cast of an empty reference gives null, so a missing character and a player both end in
    // the same false.
    const auto* npc = dynamic_cast<const NonPlayerCharacter*>(m_character.Get());
    if (npc == nullptr || !npc->ActiveDefinition())
        return false;
    name = npc->Name();
    return true;
}

bool TargetCharacterSubject::DisplayText(String& text) const
{
    // Players are tried first; whatever is left goes through DefinitionName, so a non-player
    // character without an active definition has no display text either.
    if (const auto* player = dynamic_cast<const PlayerCharacter*>(m_character.Get())) {
        text = player->server.displayName;
        return true;
    }
    return DefinitionName(text);
}

bool TargetCharacterSubject::ScriptFlag() const { return m_character && m_character->scriptFlag != 0; }

void TargetCharacterSubject::SetScriptFlag(bool flag)
{
    if (m_character)
        m_character->scriptFlag = flag ? 1 : 0;
}

bool TargetCharacterSubject::WorldPosition(float& x, float& y, float& z) const
{
    SceneNode* node = m_character ? m_character->Node() : nullptr;
    if (node == nullptr)
        return false;
    const Vector3f at = node->GetWorldPosition();
    x = at.x;
    y = at.y;
    z = at.z;
    return true;
}

bool TargetCharacterSubject::WorldBox(std::array<float, 6>& box) const
{
    SceneNode* node = m_character ? m_character->Node() : nullptr;
    if (node == nullptr)
        return false;
    const BoundingBox& bounds = node->GetWorldBounds();
    // The order is the three minimum coordinates, then the three maximum ones: corners (1, 2, 3)
    // and (4, 5, 6) give 1, 2, 3, 4, 5, 6.
    box = { bounds.min.x, bounds.min.y, bounds.min.z, bounds.max.x, bounds.max.y, bounds.max.z };
    return true;
}

namespace {

// Serves the scene subject; a null entity and one without a node both answer false and leave the
// coordinates as they were.
bool NodePosition(const SceneEntity* entity, float& x, float& y, float& z)
{
    SceneNode* node = entity != nullptr ? entity->Node() : nullptr;
    if (node == nullptr)
        return false;
    const Vector3f at = node->GetWorldPosition();
    x = at.x;
    y = at.y;
    z = at.z;
    return true;
}

bool NodeBox(const SceneEntity* entity, std::array<float, 6>& box)
{
    SceneNode* node = entity != nullptr ? entity->Node() : nullptr;
    if (node == nullptr)
        return false;
    const BoundingBox& bounds = node->GetWorldBounds();
    box = { bounds.min.x, bounds.min.y, bounds.min.z, bounds.max.x, bounds.max.y, bounds.max.z };
    return true;
}

} // namespace

// The kind is kept as the caller gives it and is not compared with the entity.
TargetSceneSubject::TargetSceneSubject(SharedPtr<SceneEntity> entity, int32_t kind)
    : m_entity(std::move(entity)), m_kind(kind)
{
}

TargetSceneSubject::~TargetSceneSubject() = default;

bool TargetSceneSubject::DefinitionName(String& name) const
{
    // Only a scenery object passes this cast, so an item pile has no definition name.
    const auto* object = dynamic_cast<const PlacedObject*>(m_entity.Get());
    if (object == nullptr || !object->CurrentDefinition())
        return false;
    name = object->CurrentDefinition()->name;
    return true;
}

bool TargetSceneSubject::ScriptFlag() const
{
    const auto* object = dynamic_cast<const PlacedObject*>(m_entity.Get());
    return object != nullptr && object->scriptFlag != 0;
}

void TargetSceneSubject::SetScriptFlag(bool flag)
{
    if (auto* object = dynamic_cast<PlacedObject*>(m_entity.Get()))
        object->scriptFlag = flag ? 1 : 0;
}

bool TargetSceneSubject::WorldPosition(float& x, float& y, float& z) const
{
    return NodePosition(m_entity.Get(), x, y, z);
}

bool TargetSceneSubject::WorldBox(std::array<float, 6>& box) const { return NodeBox(m_entity.Get(), box); }

void AppTargetTriggers::RunTargetTrigger(int32_t trigger, int32_t subject, int32_t argument,
                                         const WorldTargetQuery& target)
{
    // An empty std::function throws when called, so the callback is tested before the runner it
    // answers.
    ScriptRunner* runner = m_runner ? m_runner() : nullptr;
    if (runner == nullptr || runner->Cache() == nullptr || !runner->Idle())
        return;
    ScriptRef script;
    // The lookup comes before a state is acquired, so a script that is not ready leaves no
    // acquired state behind.
    if (runner->Cache()->FindTriggerScript(trigger, subject, kAnyCategory, script) != ArchiveStatus::Ready)
        return;
    ScriptVMState* state = runner->AcquireState(script);
    if (state == nullptr)
        return;
    // The run starts from a world target and not from a component, hence no component key.
    state->eventComponentKey = 0;
    // A script that declares no int locals runs without the argument; writing to local 0 would go
    // past the empty array.
    if (!state->intLocals.empty())
        state->intLocals[0] = argument;
    if (m_subject) {
        // The reference moves into the slot, which then keeps the subject alive for the run. A
        // null answer leaves the slot alone and the script still runs.
        if (SharedPtr<ScriptSubject> held = m_subject(target))
            state->Subject(1).Hold(std::move(held));
    }
    (void)runner->Run(*state, ScriptRunner::kDefaultLimit);
}

} // namespace hvn
