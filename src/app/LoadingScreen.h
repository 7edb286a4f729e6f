#pragma once

#include <cstdint>

namespace hvn {

// The loading screen's state during start-up: which screen it shows (kind and stage), the error
// code it shows (0 none, 2 connection failed, 3 out of date, 4 server full or session expired)
// and the progress in percent. Drawing belongs to the renderer; until the application owns one,
// Draw only counts the frames the screen would have drawn.
//
// Main thread only.
class LoadingScreen {
public:
    enum ErrorCode : int32_t { kNoError = 0, kConnectionFailed = 2, kOutOfDate = 3, kServerFull = 4 };

    // Replaces the current screen with one of that kind and stage unless both are unchanged.
    void Show(int32_t kind, int32_t stage)
    {
        if (m_hasScreen && m_kind == kind && m_stage == stage)
            return;
        m_hasScreen = true;
        m_kind = kind;
        m_stage = stage;
        m_active = true;
    }
    void ShowInitial() { Show(1, 1); }
    void Draw() { ++m_drawCount; }
    void Close() { m_hasScreen = false; }

    [[nodiscard]] bool HasScreen() const { return m_hasScreen; }
    [[nodiscard]] int32_t Kind() const { return m_kind; }
    [[nodiscard]] int32_t Stage() const { return m_stage; }
    [[nodiscard]] bool IsActive() const { return m_active; }
    [[nodiscard]] uint64_t DrawCount() const { return m_drawCount; }

    int32_t errorCode = kNoError;
    float progress = 0.0f;

private:
    bool m_hasScreen = false;
    bool m_active = false;
    int32_t m_kind = 0;
    int32_t m_stage = 0;
    uint64_t m_drawCount = 0;
};

} // namespace hvn
