#pragma once

#include <cstdint>

namespace hvn {

// Loading work a scene carries with it while it prepares, told by one state value that rises
// as the work goes on. Scripts of loading screens ask whether it is still under way. Main thread
// only.
class SceneLoader {
public:
    // The first state of finished work; every state below it is still loading.
    static constexpr int32_t kLoaded = 3;

    [[nodiscard]] int32_t State() const { return m_state; }
    void SetState(int32_t state) { m_state = state; }
    [[nodiscard]] bool IsBusy() const { return m_state < kLoaded; }

private:
    int32_t m_state { 0 };
};

} // namespace hvn
