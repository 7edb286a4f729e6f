/*
 * Creates, steps and destroys effects standing under a scene's root, and keeps a log from which
 * they can be made again after a scene change. The list owns the effects through raw pointers,
 * while log entries merely refer to them. For a replay the log state must be KeepLog before the
 * mode changes: clearing then spares the log, entering the game mode moves the state to Respawn,
 * and the next Tick rebuilds the effects and returns to Steady.
 */
#include "handlers/EffectController.h"

#include "scene/Scene.h"
#include "scene/SceneNode.h"

#include <algorithm>
#include <chrono>

namespace hvn {

EffectController::~EffectController()
{
    Clear();
}

void EffectController::SpawnAtPosition(const SceneRef& scene, const EffectPosition& position, PositionedEffectRequest& request)
{
    if (!scene || scene->Root() == nullptr)
        return;
    SceneNode* node = AllocateSceneNode(0);
    if (node == nullptr)
        return;
    scene->Root()->AddChild(*node);
    // These writes change the caller's request, and placed = 1 makes useTicket below true for an
    // effect spawned here.
    request.flag = 0;
    request.placed = 1;
    EffectParameters parameters;
    parameters.effectId = request.effectId;
    parameters.startDelay = request.startDelay;
    parameters.recordInHistory = request.log != 0;
    parameters.useTicket = request.placed != 0;
    parameters.ticketGroup = request.ticketGroup;
    auto* effect = new EffectEntity(m_services, node, scene, {position.x, position.y, position.z, position.direction},
                                    position.level, parameters);
    m_effects.push_front(effect);
    // A full log drops the new entry rather than an old one; the effect itself still plays.
    if (request.log != 0 && m_log.size() < kLogCapacity)
        m_log.push_back({effect, NowSeconds(), request.effectId, position, request.startDelay, request.tickStamp,
                         request.ticketGroup});
}

int64_t EffectController::NowSeconds()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return int64_t(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

void EffectController::Tick(int32_t tick, int64_t nowSeconds, const SceneRef& scene)
{
    // The comparison is strict: an entry stamped at second 100 stays through second 280 and goes
    // at 281.
    std::erase_if(m_log, [nowSeconds](const LogEntry& entry) { return nowSeconds > entry.seconds + kLogSeconds; });
    if (logState == LogState::Respawn) {
        for (LogEntry& entry : m_log) {
            // Null marks an entry whose effect could not be made again; the erase after the loop
            // drops those.
            entry.effect = nullptr;
            if (!scene || scene->Root() == nullptr)
                continue;
            SceneNode* node = AllocateSceneNode(0);
            if (node == nullptr)
                continue;
            scene->Root()->AddChild(*node);
            EffectParameters parameters;
            parameters.effectId = entry.effectId;
            parameters.startDelay = entry.delay;
            parameters.recordInHistory = true;
            // Unlike a first spawn, a replayed effect takes no ticket, though its group is still
            // passed on.
            parameters.useTicket = false;
            parameters.ticketGroup = entry.ticketGroup;
            const EffectPosition& at = entry.position;
            auto* effect = new EffectEntity(m_services, node, scene, {at.x, at.y, at.z, at.direction}, at.level,
                                            parameters);
            m_effects.push_back(effect);
            entry.effect = effect;
            // The new stamp gives the entry another full kLogSeconds in the log.
            entry.seconds = nowSeconds;
        }
        std::erase_if(m_log, [](const LogEntry& entry) { return entry.effect == nullptr; });
        logState = LogState::Steady;
    }
    Step(tick);
}

// The caller takes the effect out of the list first, since only its log entries are removed here,
// before the pointer they compare against is deleted.
void EffectController::Destroy(EffectEntity* effect)
{
    std::erase_if(m_log, [effect](const LogEntry& entry) { return entry.effect == effect; });
    effect->Dispose();
    delete effect;
}

size_t EffectController::RemoveAt(int32_t x, int32_t z)
{
    size_t removed = 0;
    for (auto it = m_effects.begin(); it != m_effects.end();) {
        EffectEntity* effect = *it;
        const SceneNode* node = effect->Node();
        // The casts drop the fraction, so a node at x = 128.9 matches 128.
        if (node != nullptr && int32_t(node->localPosition.x) == x && int32_t(node->localPosition.z) == z) {
            it = m_effects.erase(it);
            Destroy(effect);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

void EffectController::Step(int32_t frame)
{
    for (auto it = m_effects.begin(); it != m_effects.end();) {
        EffectEntity* effect = *it;
        // SettleFinished is asked only once Prepare has answered true.
        if (effect->Prepare(frame) && effect->SettleFinished()) {
            it = m_effects.erase(it);
            Destroy(effect);
        } else {
            ++it;
        }
    }
}

void EffectController::Clear()
{
    // A kept log lets go of the effects first, so that destroying them leaves its entries.
    const bool keepLog = logState != LogState::Steady;
    if (keepLog)
        for (LogEntry& entry : m_log)
            entry.effect = nullptr;
    // The swap empties the member list before the first effect is destroyed, so it holds no
    // deleted pointer meanwhile.
    std::list<EffectEntity*> effects;
    effects.swap(m_effects);
    for (EffectEntity* effect : effects)
        Destroy(effect);
    if (!keepLog)
        m_log.clear();
}

void EffectController::OnAppModeChange(int32_t oldMode, int32_t newMode)
{
    Clear();
    // A change to another mode leaves KeepLog in place, so the log can pass through several modes
    // before the game is entered.
    if (logState == LogState::KeepLog && newMode != oldMode && newMode == kGameMode)
        logState = LogState::Respawn;
}

std::vector<EffectEntity*> EffectController::Effects() const
{
    return {m_effects.begin(), m_effects.end()};
}

} // namespace hvn
