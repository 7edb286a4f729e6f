#pragma once

#include "handlers/EffectEntity.h"
#include "scene/SceneEntity.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

namespace hvn {

class EffectServices;

// Where a positioned effect stands: world units, the direction in radians and the level.
struct EffectPosition {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    float direction = 0.0f;
    int32_t level = 0;
};

// How a positioned effect is asked for. The controller clears `flag` and sets `placed`; a
// placed effect takes a completion ticket of `ticketGroup`.
struct PositionedEffectRequest {
    uint8_t flag = 0;
    int32_t effectId = -1;
    // In 20 ms ticks.
    int32_t startDelay = 0;
    // Keep the effect in the recent-effects log.
    uint8_t log = 0;
    uint8_t placed = 0;
    int32_t tickStamp = 0;
    int32_t ticketGroup = 0;
};

// The effects standing at positions of the world (not carried by a character): each on its own
// node directly under the scene root, newest first, with a log of at most 256 recent effects that
// asked to be recorded.
//
// Main thread only.
class EffectController {
public:
    static constexpr size_t kLogCapacity = 256;

    struct LogEntry {
        const EffectEntity* effect = nullptr;
        int64_t seconds = 0;
        int32_t effectId = -1;
        EffectPosition position;
        int32_t delay = 0;
        int32_t tickStamp = 0;
        int32_t ticketGroup = 0;
    };

    // `services` may be null: such effects never load.
    explicit EffectController(EffectServices* services) : m_services(services) {}
    ~EffectController();
    EffectController(const EffectController&) = delete;
    EffectController& operator=(const EffectController&) = delete;

    // Creates the effect in `scene`; nothing without a scene.
    void SpawnAtPosition(const SceneRef& scene, const EffectPosition& position, PositionedEffectRequest& request);
    // Removes every effect whose node stands at (x, z) (truncated world units), whatever its
    // level, with its log entries; the count removed.
    size_t RemoveAt(int32_t x, int32_t z);
    // The frame's pass: prepares the effects and removes those that are over.
    void Step(int32_t frame);
    // Disposes and destroys every effect; the log is emptied.
    void Clear();

    [[nodiscard]] size_t Size() const { return m_effects.size(); }
    // Newest first.
    [[nodiscard]] std::vector<EffectEntity*> Effects() const;
    [[nodiscard]] const std::vector<LogEntry>& Log() const { return m_log; }

private:
    void Destroy(EffectEntity* effect);

    EffectServices* m_services;
    std::list<EffectEntity*> m_effects;
    std::vector<LogEntry> m_log;
};

} // namespace hvn
