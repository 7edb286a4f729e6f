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
    if (request.log != 0 && m_log.size() < kLogCapacity) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        m_log.push_back({effect, int64_t(std::chrono::duration_cast<std::chrono::seconds>(now).count()),
                         request.effectId, position, request.startDelay, request.tickStamp, request.ticketGroup});
    }
}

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
    std::list<EffectEntity*> effects;
    effects.swap(m_effects);
    for (EffectEntity* effect : effects)
        Destroy(effect);
    m_log.clear();
}

std::vector<EffectEntity*> EffectController::Effects() const
{
    return {m_effects.begin(), m_effects.end()};
}

} // namespace hvn
