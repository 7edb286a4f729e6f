/*
 * Flies effects through the scene from a start point to a character or a fixed point.
 * PathEffectList keeps them in a ring of preallocated entries, oldest first, and Step calls Fly on
 * each one: it loads the resources, waits until the effect may start, fixes its ticks, then aims,
 * moves and turns it. Update separately advances the animation and attached effects, and
 * SubmitForRender draws what both have prepared. An effect for which Fly answers true is disposed,
 * unlinked and deleted by the list.
 */
#include "handlers/PathEffectList.h"

#include "definitions/ModelDefinitions.h"
#include "handlers/EffectVisibility.h"
#include "models/AnimationPlayer.h"
#include "models/AsyncTaskHandle.h"
#include "models/ModelBufferSlots.h"
#include "models/Model.h"
#include "scene/Character.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "scene/TileFlagGrid.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace hvn {

namespace {

constexpr double kPathPi = 3.14159265358979323846;
constexpr int32_t kPathTileSize = 512;

// a + b held inside the int range: server ticks are added to the local tick counter.
int32_t AddHeld(int32_t a, int32_t b)
{
    return int32_t(std::clamp<int64_t>(int64_t(a) + int64_t(b), INT32_MIN, INT32_MAX));
}

// Ticks left to fly, counted in 64 bits and never below 1.
double TicksLeft(int32_t endTick, int32_t fromTick)
{
    // The end tick itself is flown too: from 91 to 100 leaves 10 ticks, from 100 to 100 leaves 1.
    // The lower limit also protects the divisions by this value.
    return double(std::max<int64_t>(int64_t(endTick) + 1 - int64_t(fromTick), 1));
}

// A world coordinate as the ground queries take it, held inside the int range.
int32_t WorldToInt(double value)
{
    // std::clamp lets NaN through, and converting NaN to an integer is undefined.
    if (std::isnan(value))
        return 0;
    return int32_t(std::clamp(value, double(INT32_MIN), double(INT32_MAX)));
}

int32_t FloorTile(double world)
{
    if (std::isnan(world))
        return 0;
    // Rounding down keeps negative coordinates in the right tile: -1 is in tile -1, where plain
    // truncation would give 0.
    return int32_t(std::clamp(std::floor(world / kPathTileSize), double(INT32_MIN), double(INT32_MAX)));
}

bool IsOrigin(const Vector3f& p)
{
    return p.x == 0.0f && p.y == 0.0f && p.z == 0.0f;
}

} // namespace

// The start and end ticks taken here are relative; Fly adds the current tick at launch. A ticket
// is acquired only while the registry has a non-zero cycle.
PathEffect::PathEffect(EffectServices* services, SceneNode* node, SceneRef scene,
                       const PathEffectArguments& arguments)
    : EffectNodeHolder {node}
    , SceneEntity(node, std::move(scene), int32_t(EntityKind::Projectile), arguments.level)
    , m_services(services)
    , m_values(arguments)
    , m_startTick(arguments.startTick)
    , m_endTick(arguments.endTick)
    , m_slope(AngleFromByte(arguments.angleByte))
    , m_animator(MakeAnimator())
{
    if (node != nullptr)
        node->owner = this;
    CompletionTicketRegistry* tickets = m_services != nullptr ? m_services->Tickets() : nullptr;
    if (tickets != nullptr && tickets->CurrentCycle() != 0)
        tickets->Acquire(m_ticket, int32_t(tickets->CurrentCycle()));
}

PathEffect::~PathEffect()
{
    if (m_services != nullptr && m_services->Tickets() != nullptr) {
        m_services->Tickets()->ReleaseAndClear(m_ticket);
        m_services->Tickets()->Release(m_ticket);
    }
    // The wait comes before the releases below, so that a running update does not lose the model
    // or player under it.
    WaitForAnimator();
    m_shownAnimator = nullptr;
    m_animator = AnimatorHandle();
    m_player = SharedPtr<AnimatedModel>();
    m_particles.clear();
    m_model = SharedPtr<Model>();
    m_definition = SharedPtr<EffectDefinition>();
}

void* PathEffect::operator new(size_t)
{
    return Pool::AcquireOrAllocate("PathEffect: out of memory");
}

void PathEffect::operator delete(void* pointer)
{
    Pool::ReleaseOrFree(pointer);
}

// Byte 64 gives about 1.571 radians, a quarter turn. A byte of 255 or out of range gives exactly
// -1, which Retarget, Initialise and Move compare against to choose straight flight over an arc.
float PathEffect::AngleFromByte(int32_t angleByte)
{
    // 2 pi / 256 in single precision.
    constexpr float kRadiansPerStep = 0.024543693f;
    if (angleByte < 0 || angleByte >= 255)
        return -1.0f;
    return float(angleByte) * kRadiansPerStep;
}

void PathEffect::WaitForAnimator()
{
    if (!m_animator)
        return;
    // Called on the way out (destructor, dispose): an update that failed has nothing left to
    // report to, so its error is dropped rather than ending the process.
    try {
        AsyncTaskHandle::Wait(*m_animator);
    } catch (...) {
    }
}

void PathEffect::ReleaseTicket()
{
    if (m_services != nullptr && m_services->Tickets() != nullptr)
        m_services->Tickets()->ReleaseAndClear(m_ticket);
}

// Can be called on every tick: what has been obtained stays in the members, so the next call
// resumes at the first missing piece. Missing is answered only when the model does not exist;
// everything else unfinished is Waiting.
PathEffect::Loading PathEffect::Load(int32_t tick)
{
    if (m_services == nullptr)
        return Loading::Waiting;
    if (!m_definition) {
        m_definition = m_services->GetEffectDefinition(m_values.effectId);
        if (!m_definition)
            return Loading::Waiting;
    }
    if (!m_model) {
        ArchiveStatus status = ArchiveStatus::Pending;
        SharedPtr<Model> model = m_services->RequestModel(*m_definition, status);
        if (!model) {
            if (status == ArchiveStatus::NotFound) {
                // Fly ends the effect on Missing, so the ticket is given up here.
                ReleaseTicket();
                return Loading::Missing;
            }
            return Loading::Waiting;
        }
        // m_model stays empty until the shared model is finalised, so the next call requests it
        // again.
        if (model->state != ModelState::Finalised)
            return Loading::Waiting;
        m_model = m_services->CreateModelInstance(*model);
        if (!m_model)
            return Loading::Waiting;
    }
    // The effect counts as active from the moment it has its model, even if its animation is still
    // loading.
    m_active = true;
    CompletionTicketRegistry* tickets = m_services->Tickets();
    if (!m_player) {
        // An id2 of -1 means there is no animation, so no player is made and the ticket is done at
        // once.
        if (m_definition->id2 == -1) {
            if (tickets != nullptr)
                tickets->MarkDone(m_ticket);
            return Loading::Ready;
        }
        m_player = AnimatedModel::Create(m_services->Animations(), m_definition->id2, 0, AnimationCursor::kCountLoops,
                                         false, false);
        if (!m_player)
            return Loading::Waiting;
    }
    // A player can exist without its definition or cursor; Prepare is then tried again on each
    // call.
    if (!m_player->definition || !m_player->cursor) {
        if (!m_player->Prepare(m_services->Animations(), m_values.effectId, m_model, tick))
            return Loading::Waiting;
    }
    if (tickets != nullptr)
        tickets->MarkDone(m_ticket);
    return Loading::Ready;
}

// Decides from the members, not from Load's answer, since Fly tests that only for Missing. Without
// an animation the definition alone is enough; with one, the player must be prepared and the
// ticket, if there is a registry, complete for this frame.
bool PathEffect::MayStart(int32_t frame)
{
    if (!m_definition)
        return false;
    if (m_definition->id2 == -1)
        return true;
    if (!m_player || !m_player->definition || !m_player->cursor)
        return false;
    CompletionTicketRegistry* tickets = m_services->Tickets();
    return tickets == nullptr || tickets->IsComplete(m_ticket, frame);
}

double PathEffect::GroundAt(double x, double z, int32_t level) const
{
    if (!GetScene())
        return 0.0;
    // The query's result is ignored, so the height starts at 0 for the case that it is not
    // written.
    int32_t height = 0;
    (void)GetScene()->GetGroundHeight(height, level, WorldToInt(x), WorldToInt(z), 0, 0);
    return double(height);
}

// Spreads the remaining horizontal distance evenly over the ticks, which must not be zero. A
// distance of 3000 in x and 4000 in z over 10 ticks gives speeds 300 and 400, and m_speed 500.
void PathEffect::AimAt(double aimX, double aimZ, double ticks)
{
    m_vx = (aimX - m_x) / ticks;
    m_vz = (aimZ - m_z) / ticks;
    m_speed = std::sqrt(m_vx * m_vx + m_vz * m_vz);
}

void PathEffect::PlaceNode()
{
    if (Node() != nullptr)
        Node()->SetLocalPosition(Vector3f {float(m_x), float(m_y), float(m_z)});
}

// Runs on each tick of flight, so the path bends after a moving target. Without a character on a
// node and without a fixed point the present velocities stay.
void PathEffect::Retarget(int32_t tick, const CharacterTables& characters)
{
    if (!GetScene())
        return;
    double aimX = 0.0;
    double aimZ = 0.0;
    int32_t aimLevel = 0;
    CharacterRef target = EntityRef::Resolve(characters, m_values.target);
    if (target && target->StandingNode() != nullptr) {
        const Vector3f p = target->StandingNode()->GetWorldPosition();
        aimX = p.x;
        aimZ = p.z;
        aimLevel = target->RenderLevel();
    } else if (m_values.targetX != -1 && m_values.targetZ != -1) {
        aimX = m_values.targetX;
        aimZ = m_values.targetZ;
        aimLevel = GetRenderLevel();
    } else {
        return;
    }
    const double ticks = TicksLeft(m_endTick, tick);
    AimAt(aimX, aimZ, ticks);
    // In straight flight the height changes by an equal share per tick, and no acceleration is
    // needed.
    if (m_slope == -1.0f) {
        m_vy = (m_values.endHeight - m_y) / ticks;
        return;
    }
    const double ground = GroundAt(aimX, aimZ, aimLevel);
    // r x r is a whole number of ticks squared: 64 bits hold it for any pair of ticks.
    const int64_t wholeTicks = int64_t(ticks);
    const double squared = double(wholeTicks * wholeTicks);
    // Solves y + vy * t + a * t * t / 2 = goal for a. From y 0 with vy 30, reaching 100 in 10
    // ticks needs 2 * (100 - 300) / 100 = -4.
    m_acceleration = 2.0 * ((ground + m_values.endHeight) - m_y - ticks * m_vy) / squared;
}

// Sets the start position first and the velocities after it, because AimAt and the vertical speed
// are computed from m_x, m_y and m_z.
void PathEffect::Initialise(const CharacterTables& characters)
{
    double x = m_values.sourceX;
    double z = m_values.sourceZ;
    int32_t level = 0;
    CharacterRef source = EntityRef::Resolve(characters, m_values.source);
    Vector3f sourcePosition;
    if (source && source->StandingNode() != nullptr)
        sourcePosition = source->StandingNode()->GetWorldPosition();
    // A source node exactly at the origin is treated as having no position, and the coordinates
    // from the arguments are used instead. The target is treated the same way below.
    if (source && source->StandingNode() != nullptr && !IsOrigin(sourcePosition)) {
        x = sourcePosition.x;
        z = sourcePosition.z;
        level = source->RenderLevel();
    } else {
        level = GetRenderLevelAt(m_values.sourceX, m_values.sourceZ);
    }
    double y = GroundAt(x, z, level) + m_values.startHeight;
    if (m_values.followsGround != 0)
        y += m_values.startHeight;
    // Moves the start towards the target point. The test for distinct points prevents a division
    // by zero length. With a distance of 300 in x and 400 in z, an offset of 100 adds 60 and 80.
    if (m_values.startOffset > 0 &&
        (m_values.targetX != m_values.sourceX || m_values.targetZ != m_values.sourceZ)) {
        // Subtracting in 64 bits avoids overflow for coordinates far apart.
        const double dx = double(int64_t(m_values.targetX) - m_values.sourceX);
        const double dz = double(int64_t(m_values.targetZ) - m_values.sourceZ);
        const double inverseLength = 1.0 / std::sqrt(dx * dx + dz * dz);
        x += m_values.startOffset * dx * inverseLength;
        z += m_values.startOffset * dz * inverseLength;
    }
    m_x = x;
    m_y = y;
    m_z = z;
    PlaceNode();

    // An end tick before the start still flies for one tick.
    const double ticks = TicksLeft(m_endTick, m_startTick);
    CharacterRef target = EntityRef::Resolve(characters, m_values.target);
    Vector3f targetPosition;
    if (target && target->StandingNode() != nullptr)
        targetPosition = target->StandingNode()->GetWorldPosition();
    if (target && target->StandingNode() != nullptr && !IsOrigin(targetPosition))
        AimAt(targetPosition.x, targetPosition.z, ticks);
    else if (m_values.targetX != -1 && m_values.targetZ != -1)
        AimAt(m_values.targetX, m_values.targetZ, ticks);
    // The arc's first vertical speed follows from the horizontal one, so AimAt has to run first:
    // speed 500 at 45 degrees rises 500 per tick.
    if (m_slope == -1.0f)
        m_vy = (m_values.endHeight - m_y) / ticks;
    else
        m_vy = m_speed * std::tan(double(m_slope));
    m_initialised = true;
}

void PathEffect::Move()
{
    m_x += m_vx;
    m_z += m_vz;
    // Following the ground overrides both kinds of vertical flight: the height is taken anew at
    // each position.
    if (m_values.followsGround != 0) {
        m_y = GroundAt(m_x, m_z, GetRenderLevelAt(WorldToInt(m_x), WorldToInt(m_z))) + m_values.startHeight;
    } else if (m_slope == -1.0f) {
        m_y += m_vy;
    } else {
        // The old velocity and half the acceleration are added before the velocity changes. This
        // matches the formula in Retarget; in another order the arc would miss its end height.
        m_y += 0.5 * m_acceleration + m_vy;
        m_vy += m_acceleration;
    }
    PlaceNode();
}

// Combines a pitch about x with a yaw about y, each built from its half angle. The yaw is half a
// turn away from the heading: flight along +x gives pi/2, which becomes -pi/2. Without horizontal
// movement the yaw keeps Quaternion's initial value.
void PathEffect::Turn()
{
    const double pitch = std::atan2(m_vy, m_speed);
    const Quaternion qp {float(std::sin(pitch * 0.5)), 0.0f, 0.0f, float(std::cos(pitch * 0.5))};
    Quaternion qy;
    if (m_vx != 0.0 || m_vz != 0.0) {
        double yaw = std::atan2(m_vx, m_vz);
        yaw = yaw > 0.0 ? yaw - kPathPi : yaw + kPathPi;
        qy = Quaternion {0.0f, float(std::sin(yaw * 0.5)), 0.0f, float(std::cos(yaw * 0.5))};
    }
    if (Node() != nullptr) {
        Quaternion::Multiply(Node()->rotation, qy, qp);
        Node()->MarkSubtree(SceneNode::kTurned);
    }
    // Set from the first turn on; until then the effect is not drawn and its attached effects are
    // not updated.
    m_hasEffects = true;
}

bool PathEffect::Fly(int32_t tick, int32_t frame, const CharacterTables& characters, bool roofOverride)
{
    // Before the launch the end tick is relative and must not be compared with the current tick.
    if (m_launched && m_endTick < tick)
        return true;
    if (Load(tick) == Loading::Missing)
        return true;
    if (!MayStart(frame))
        return false;
    if (!m_launched) {
        // Loading delays the flight but does not shorten it. Ticks 20 and 60 launched at tick 1000
        // become 1020 and 1060: the effect moves on 41 ticks and ends at 1061. m_launched keeps
        // the sum from being made twice.
        m_startTick = AddHeld(m_startTick, tick);
        m_endTick = AddHeld(m_endTick, tick);
        m_launched = true;
    }
    if (m_startTick > tick)
        return false;
    Retarget(tick, characters);
    if (!m_initialised)
        Initialise(characters);
    Move();
    Turn();
    // With the roof override on, upperLevel keeps its last value.
    if (!roofOverride && GetScene())
        upperLevel = TileFlagGrid(*GetScene()).FindCoveringLevel(Level(), FloorTile(m_x), FloorTile(m_z));
    return false;
}

void PathEffect::Update(Renderer* renderer, int32_t tick, const Matrix44& worldMatrix)
{
    SceneEntity::Update(renderer, tick, worldMatrix);
    // Before the launch the start tick is still relative: nothing has started then.
    m_started = m_launched && m_startTick <= tick;
    if (!m_active || !m_started || m_services == nullptr)
        return;
    // Stays null unless the animation is advanced below, so UpdateAttachedEffects never receives
    // the animator of an earlier update.
    m_shownAnimator = nullptr;
    if (m_player && m_player->definition && m_player->cursor) {
        CompletionTicketRegistry* tickets = m_services->Tickets();
        if (tickets != nullptr)
            tickets->MarkDone(m_ticket);
        if (tickets == nullptr || tickets->IsComplete(m_ticket, m_services->FrameCounter())) {
            if (tickets != nullptr)
                tickets->ReleaseAndClear(m_ticket);
            // The cursor is advanced before the player's buffer slots are handed to the animator
            // and the model is bound to it.
            m_player->Advance(uint32_t(tick), 0);
            m_shownAnimator = m_animator.Get();
            if (m_shownAnimator != nullptr)
                (void)ModelBufferSlots::Set(*m_player, 0, *m_shownAnimator);
            if (m_model && m_model->state == ModelState::Finalised && m_shownAnimator != nullptr)
                m_model->BindAsyncTask(m_shownAnimator);
            if (m_player->cursor->resume)
                m_player->cursor->Start(tick, 0);
        }
    }
    if (!m_model)
        return;
    m_services->AddOverlayInstance(m_model);
    if (m_hasEffects)
        m_services->UpdateAttachedEffects(*m_model, m_particles, worldMatrix, m_shownAnimator, false);
}

// Needs Load, Update and Turn to have done their parts, so the effect stays hidden until it has
// been moved once.
bool PathEffect::IsVisibleOnLevel() const
{
    return m_active && m_started && m_hasEffects && IsShownOnSceneLevel(*this);
}

void PathEffect::SubmitForRender(RenderSubmission& submission)
{
    if (m_services == nullptr || !IsVisibleOnLevel())
        return;
    const uint32_t flags = m_services->ViewFlags(submission);
    if ((flags & (EffectServices::kViewFlagSecondary | EffectServices::kViewFlagShadow)) != 0)
        return;
    // Particles are submitted even if the model is not finalised.
    for (const auto& system : m_particles)
        system->Submit(submission);
    if (m_model && Node() != nullptr && m_model->state == ModelState::Finalised)
        m_services->SubmitModel(*m_model, Node()->UpdateWorldMatrix(), submission);
}

// Releases the resources and takes the node out of the scene but does not free the object: the
// list still unlinks and deletes it. The destructor can repeat the releases on the emptied
// handles.
void PathEffect::Dispose()
{
    WaitForAnimator();
    m_shownAnimator = nullptr;
    m_model = SharedPtr<Model>();
    m_player = SharedPtr<AnimatedModel>();
    m_definition = SharedPtr<EffectDefinition>();
    m_particles.clear();
    if (Node() != nullptr)
        Node()->Detach();
}

PathEffectList::PathEffectList(EffectServices* services, CharacterTables characters)
    : m_services(services)
    , m_characters(characters)
{
    // The head is a sentinel that points to itself when the list is empty, so linking and
    // unlinking need no null checks.
    m_head.previous = &m_head;
    m_head.next = &m_head;
    // Filling the free list backwards makes the first entry taken m_entries[0].
    for (size_t i = kCapacity; i-- > 0;) {
        m_entries[i].next = m_free;
        m_free = &m_entries[i];
    }
}

PathEffectList::~PathEffectList()
{
    while (m_head.next != &m_head) {
        Entry* entry = m_head.next;
        PathEffect* effect = entry->effect;
        RemoveEntry(entry);
        delete effect;
    }
}

// The free list must not be empty. Add ensures this by removing an entry at full capacity, and
// also links and counts the entry.
PathEffectList::Entry* PathEffectList::TakeEntry()
{
    Entry* entry = m_free;
    m_free = entry->next;
    *entry = Entry {};
    return entry;
}

// Clears the entry, including its effect pointer, so callers must copy that pointer first;
// deleting the effect is left to them.
void PathEffectList::RemoveEntry(Entry* entry)
{
    entry->previous->next = entry->next;
    entry->next->previous = entry->previous;
    *entry = Entry {};
    entry->next = m_free;
    m_free = entry;
    --m_count;
}

void PathEffectList::Add(const SceneRef& scene, const PathEffectArguments& arguments)
{
    if (m_count >= kCapacity) {
        // New entries go in before the head, so the one after it is the oldest.
        Entry* oldest = m_head.next;
        PathEffect* effect = oldest->effect;
        effect->Dispose();
        RemoveEntry(oldest);
        delete effect;
    }
    if (!scene || scene->Root() == nullptr)
        return;
    SceneNode* node = AllocateSceneNode(0);
    if (node == nullptr)
        return;
    scene->Root()->AddChild(*node);
    Entry* entry = TakeEntry();
    entry->effect = new PathEffect(m_services, node, scene, arguments);
    entry->previous = m_head.previous;
    entry->next = &m_head;
    m_head.previous->next = entry;
    m_head.previous = entry;
    ++m_count;
}

void PathEffectList::Step(int32_t tick, int32_t frame)
{
    Entry* entry = m_head.next;
    while (entry != &m_head) {
        // RemoveEntry points the entry's next into the free list, so the successor is saved
        // beforehand.
        Entry* next = entry->next;
        PathEffect* effect = entry->effect;
        if (effect->Fly(tick, frame, m_characters, m_roofOverride)) {
            effect->Dispose();
            RemoveEntry(entry);
            delete effect;
        }
        entry = next;
    }
}

void PathEffectList::Clear()
{
    // All effects are disposed from a copied list while still linked; unlinking and deleting
    // follow in a second pass.
    std::vector<PathEffect*> effects = Effects();
    for (PathEffect* effect : effects)
        effect->Dispose();
    while (m_head.next != &m_head) {
        Entry* entry = m_head.next;
        PathEffect* effect = entry->effect;
        RemoveEntry(entry);
        delete effect;
    }
}

void PathEffectList::OnAppModeChange(int32_t, int32_t)
{
    Clear();
}

// The pointers are in order of adding, oldest first, and still belong to the list: Add, Step or
// Clear may delete them.
std::vector<PathEffect*> PathEffectList::Effects() const
{
    std::vector<PathEffect*> out;
    out.reserve(m_count);
    for (const Entry* entry = m_head.next; entry != &m_head; entry = entry->next)
        out.push_back(entry->effect);
    return out;
}

} // namespace hvn
