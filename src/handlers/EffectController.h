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
    // Log entries older than this are forgotten by the world tick.
    static constexpr int64_t kLogSeconds = 180;
    // The application mode of the game, which a kept log waits for.
    static constexpr int32_t kGameMode = 30;
    // What the log does around a scene change: kept while the live effects are cleared
    // (KeepLog), and replayed into the new scene by the next world tick (Respawn).
    enum class LogState : int32_t { Steady = 0, KeepLog = 1, Respawn = 2 };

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
    // The world tick's pass: forgets log entries older than kLogSeconds at `nowSeconds`; in the
    // Respawn state makes every logged effect again in `scene` (appended, stamped now; without a
    // scene the log is emptied) and returns to Steady; then runs Step.
    void Tick(int32_t tick, int64_t nowSeconds, const SceneRef& scene);
    // Disposes and destroys every effect; the log is emptied too, unless its state keeps it (the
    // kept entries then name no live effect).
    void Clear();
    // Every application mode change clears the effects as Clear does; a log kept for a world
    // rebuild is replayed by the next tick once the game is entered from another mode.
    void OnAppModeChange(int32_t oldMode, int32_t newMode);
    // Whole seconds of the steady clock, the time base of the log.
    [[nodiscard]] static int64_t NowSeconds();

    LogState logState = LogState::Steady;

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
