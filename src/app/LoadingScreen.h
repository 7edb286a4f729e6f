#pragma once

#include "core/SharedPtr.h"
#include "core/String.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace hvn {

class GpuBuffer;
class GpuBufferPair;
class GpuTexture;
class SpriteCache;
struct SharedSprite;
class StartupScreenMode;
struct DrawState;

// The start-up screen presenter: what the window shows until the interfaces take over, drawn
// without the renderer. It holds the screen's kind and parameter (kinds 2 and 3 are stages
// without pictures; kinds 4 and 5 make a mode object with the background, the pictures and the
// progress bar, kind 5 adding the language picture), the error code shown (0 none, 2 connection
// failed, 3 out of date, 4 server full or session expired) and the progress in percent.
//
// While a presenter exists the main context's swap interval is 0, so start-up is not held to
// the display's refresh; Disable turns vsync back on. The application keeps exactly one.
// Without a render device (tests of the stages alone) the presenter keeps its state and draws
// nothing.
//
// Main thread only.
class LoadingScreen {
public:
    enum ErrorCode : int32_t { kNoError = 0, kConnectionFailed = 2, kOutOfDate = 3, kServerFull = 4 };

    // `language` answers the language id whose picture kind 5 shows (none: id 0).
    explicit LoadingScreen(std::function<int32_t()> language = {});
    ~LoadingScreen();
    LoadingScreen(const LoadingScreen&) = delete;
    LoadingScreen& operator=(const LoadingScreen&) = delete;

    // Changes the screen. The same kind and parameter as the mode object's change nothing.
    // Otherwise the mode object gives its GL objects up; kinds 4 and 5 replace it with a new one,
    // other kinds keep it; a mode object that exists then loads (again) and the presenter is
    // active.
    void SetMode(int32_t kind, int32_t parameter);
    void ShowInitial() { SetMode(1, 1); }
    // Drops the mode object and the fade buffer, turns vsync back on; the presenter is inactive.
    void Disable();

    // One frame of the screen on the main context at the frame clock's reading now (the clock is
    // advanced first): the first frame after creation only clears, the next ones draw the mode
    // object's screen under a black veil that fades out over 500 ms.
    void DrawFrame();
    // The same at a given steady-clock reading in nanoseconds.
    void DrawFrameAt(uint64_t nowNs);

    [[nodiscard]] bool HasScreen() const { return m_hasScreen; }
    // The kind and parameter last asked for.
    [[nodiscard]] int32_t Kind() const { return m_kind; }
    [[nodiscard]] int32_t ModeParameter() const { return m_parameter; }
    [[nodiscard]] bool IsActive() const { return m_active; }
    // Frames drawn (cleared at least) so far.
    [[nodiscard]] uint64_t DrawCount() const { return m_drawCount; }
    [[nodiscard]] const StartupScreenMode* Mode() const { return m_mode.get(); }
    [[nodiscard]] bool HasGlObjects() const { return m_quad != nullptr; }

    // One line that says what the client is doing or waiting for ("Cannot reach ..."), drawn
    // centred near the bottom of every screen kind, the pictureless ones too, so that a start
    // that waits never shows a black window without a word. Empty removes it. The text is
    // rendered again only when it changes.
    void SetMessage(const String& text);
    [[nodiscard]] const String& Message() const { return m_message; }
    // The message's rectangle in pixels from the bottom-left corner as last drawn (x, y, width,
    // height); all 0 when none was drawn.
    [[nodiscard]] const std::array<int32_t, 4>& MessageRect() const { return m_messageRect; }

    int32_t errorCode = kNoError;
    float progress = 0.0f;

private:
    void DrawFadeVeil(float opacity);
    void DrawMessage(const DrawState& base);

    std::function<int32_t()> m_language;
    std::unique_ptr<StartupScreenMode> m_mode;
    std::unique_ptr<GpuBufferPair> m_quad;
    std::unique_ptr<GpuBuffer> m_fadeBuffer;
    String m_message;
    bool m_messageChanged = false;
    std::unique_ptr<GpuTexture> m_messageTexture;
    std::array<int32_t, 4> m_messageRect {};
    bool m_hasScreen = false;
    bool m_active = false;
    bool m_fadeStarted = false;
    int64_t m_fadeStartMs = 0;
    int32_t m_kind = 0;
    int32_t m_parameter = 0;
    uint64_t m_drawCount = 0;
};

// The look a script gives the loading screen: eleven values in order (the first nine its layout
// and graphics, the seventh to ninth naming its three graphics by sprite id), the graphics taken
// from the sprite cache, and whether a script has set a look. The application keeps it apart from
// the presenter, which goes once the definitions are ready while scripts may set a look at any
// time. Main thread only.
class LoadingScreenLook {
public:
    static constexpr size_t kValues = 11;
    static constexpr size_t kGraphics = 3;
    static constexpr size_t kFirstGraphicValue = 6;

    // Stores the values and lets the graphics taken before go; the screen then counts as a
    // script's own.
    void Set(const std::array<int32_t, kValues>& values);
    // Takes the look's graphics from the sprite cache; one not there (yet) or not in the archive
    // stays empty.
    void LoadGraphics(SpriteCache& sprites);
    [[nodiscard]] const std::array<int32_t, kValues>& Values() const { return m_values; }
    [[nodiscard]] bool IsCustom() const { return m_custom; }
    [[nodiscard]] const SharedPtr<SharedSprite>& Graphic(size_t index) const { return m_graphics[index]; }

private:
    std::array<int32_t, kValues> m_values {};
    std::array<SharedPtr<SharedSprite>, kGraphics> m_graphics {};
    bool m_custom = false;
};

// The name the start-up code gives the presenter.
using StartupScreenPresenter = LoadingScreen;

} // namespace hvn
