#pragma once

#include "app/DisplayLossWatch.h"
#include "app/NativeWindow.h"
#include "app/WindowSettings.h"
#include "gl/RenderContextDesc.h"
#include "gl/RenderWindow.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct SDL_Window;
union SDL_Event;

namespace hvn {

// A screen rectangle in SDL's desktop coordinates.
struct ScreenRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
};

// Where the window opens: centred at the settings' size unless the saved placement (four
// big-endian int32: x, y, w, h) overlaps one of the displays.
struct WindowPlacement {
    bool centred = true;
    ScreenRect rect;
};
[[nodiscard]] WindowPlacement ChooseWindowPlacement(const std::vector<uint8_t>& saved, int32_t width, int32_t height,
                                                    const std::vector<ScreenRect>& displays);

// The application's one SDL window. It is opened hidden with an OpenGL-capable window (the
// version probe picks the highest version that gives a context, then drops that context: the
// render device makes the real EGL context on the window), shown unless asked to stay hidden,
// and it routes the window's close request through its close listeners.
//
// Created and destroyed on the main thread. The close listeners may be called from whichever
// thread pumps SDL events, so they have their own lock.
class AppWindow final : public RenderWindow {
public:
    using CloseListener = std::function<bool()>;

    // Opens the window. Answers a window object even when SDL video or every GL version fails:
    // it then has no SDL window and `failure` says why. The input dispatcher, if any, is
    // recorded in the native window holder for the event paths.
    [[nodiscard]] static std::unique_ptr<AppWindow> Create(const WindowSettings& settings, std::string& failure,
                                                           InputDispatcher* input = nullptr);
    ~AppWindow() override;
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    [[nodiscard]] SDL_Window* Window() const { return m_native->Window(); }
    [[nodiscard]] bool HasNativeWindow() const { return m_native->Window() != nullptr; }
    // Whether SDL's video driver made a GL window that has no native window to draw into (the
    // offscreen driver): there will never be one, and the main context draws into a surface of
    // its own of the window's size instead.
    [[nodiscard]] bool IsHeadless() const { return m_headless; }
    // The holder of the SDL window; it stays alive as long as anyone shares it.
    [[nodiscard]] const std::shared_ptr<NativeWindow>& Native() const { return m_native; }
    [[nodiscard]] int32_t Width() const { return m_width; }
    [[nodiscard]] int32_t Height() const { return m_height; }
    [[nodiscard]] int32_t ProbedGlMajor() const { return m_glMajor; }
    [[nodiscard]] int32_t ProbedGlMinor() const { return m_glMinor; }

    void Show();
    void Raise();
    // The window's position and size in desktop coordinates; zero without an SDL window.
    [[nodiscard]] ScreenRect Geometry() const;
    void AddCloseListener(CloseListener listener);
    // Any thread. Calls the close listeners until one accepts; answers whether one did.
    bool NotifyClose();
    // Called for moves and resizes once the geometry reports are switched on.
    void SetGeometryListener(std::function<void()> listener) { m_geometryListener = std::move(listener); }
    void SetGeometryReporting(bool on) { m_reportGeometry.store(on, std::memory_order_release); }
    [[nodiscard]] bool IsGeometryReporting() const { return m_reportGeometry.load(std::memory_order_acquire); }

    // The window-mode code reported with the login and error reports: 1 while the SDL window
    // exists with a size, else 3 for a window asked for in window mode, else 2.
    [[nodiscard]] int32_t DisplayModeCode() const;
    // Fills a render context description with the SDL window's size and this window as its
    // surface. Answers false, leaving `desc` as it is, when the size is unchanged and `desc`
    // already draws into this window, or when there is no SDL window.
    [[nodiscard]] bool FillDesc(RenderContextDesc& desc);

    [[nodiscard]] uintptr_t NativeWindowHandle() const override { return m_native->NativeId(); }
    [[nodiscard]] bool UpdateDrawableSize(int32_t& width, int32_t& height) override;

private:
    AppWindow(const WindowSettings& settings, InputDispatcher* input);
    [[nodiscard]] bool Open(std::string& failure);

    static int CloseFilter(void* userdata, SDL_Event* event);
    static int EventWatch(void* userdata, SDL_Event* event);

    WindowSettings m_settings;
    std::shared_ptr<NativeWindow> m_native;
    bool m_hooksInstalled = false;
    bool m_headless = false;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_glMajor = 0;
    int32_t m_glMinor = 0;
    // Set once the render contexts draw into the window; read by the event watch.
    std::atomic<bool> m_reportGeometry {false};
    std::function<void()> m_geometryListener;
    std::mutex m_closeMutex;
    std::vector<CloseListener> m_closeListeners;
    std::unique_ptr<DisplayLossWatch> m_displayWatch;
};

} // namespace hvn
