#pragma once

#include "app/AppMode.h"
#include "core/FixedString.h"
#include "core/SharedPtr.h"

#include <cstdint>
#include <functional>

namespace hvn {

class Canvas2D;
class Font;
class FontCache;
class SpriteCache;
struct SharedSprite;

// The one message box drawn over everything else: loading progress, waiting and reconnecting
// texts. Its single message slot is shared by several writers, each owning a small id; a lower
// id takes the slot from a higher one. The layout (position, alignment, border sprites, font,
// colour) comes from a client script; until then the box stays invisible.
//
// Main thread only.
class StatusBox {
public:
    static constexpr int32_t kNoMessage = -1;
    // The writers' ids, highest priority first.
    static constexpr int32_t kEnteringGame = 5;
    static constexpr int32_t kAutoConfiguration = 6;
    static constexpr int32_t kConnectionWaiting = 10;
    static constexpr int32_t kWorldPreload = 15;
    static constexpr int32_t kIconPreload = 16;
    static constexpr int32_t kShaderPreload = 20;
    // Texts wider than this wrap, so the box grows in height rather than in width.
    static constexpr int32_t kWrapWidth = 250;
    static constexpr uint32_t kShadowColour = 0x000000FF;

    using Text = FixedString<128>;

    // What the client script sets. Alignments: 0 = use x (y) as given, 1 = centred, 2 = against
    // the right (bottom) edge.
    struct Layout {
        int32_t x = 0;
        int32_t y = 0;
        int32_t horizontal = 0;
        int32_t vertical = 0;
        int32_t minWidth = 0;
        int32_t minHeight = 0;
        int32_t cornerSprite = -1;
        int32_t edgeSprite = -1;
        int32_t fillSprite = -1;
        int32_t fontId = -1;
        // 24-bit RGB.
        int32_t textColour = 0xFFFFFF;
    };

    // The state of the start-up preloads that the loading texts report, read once a frame.
    struct Preloads {
        // The camera's world-preload request has no -1 part and its preload switch is on.
        bool worldPreloading = false;
        int32_t worldPercent = 0;
        bool iconsDone = true;
        uint32_t iconPercent = 0;
        bool shadersActive = false;
        int32_t shaderIndex = 0;
        int32_t shaderCount = 0;
        bool autoConfigRunning = false;
        float autoConfigPercent = 0.0f;
    };

    // What decides that the game world is ready enough to drop the "loading" message.
    struct WorldReadiness {
        bool topLevelInterfaceEmpty = true;
        int32_t worldPercent = 0;
        bool cameraMovePending = false;
        bool scriptReady = false;
        bool scriptQueuesEmpty = false;
    };

    // The box's rectangle in interface pixels and the inner padding of its text.
    struct Geometry {
        int32_t x = 0;
        int32_t y = 0;
        int32_t width = 0;
        int32_t height = 0;
        int32_t padding = 0;
    };

    StatusBox();
    ~StatusBox();
    StatusBox(const StatusBox&) = delete;
    StatusBox& operator=(const StatusBox&) = delete;

    // Takes the slot when it is free or held by an id not lower than `id`; otherwise nothing.
    void Post(int32_t id, const char* text);
    // Frees the slot when `id` holds it; otherwise nothing.
    void Clear(int32_t id);
    [[nodiscard]] int32_t MessageId() const { return m_messageId; }
    [[nodiscard]] const Text& MessageText() const { return m_text; }

    // The script's layout; makes the box visible and drops the resolved sprites and font.
    void SetLayout(const Layout& layout);
    [[nodiscard]] const Layout& GetLayout() const { return m_layout; }
    [[nodiscard]] bool IsVisible() const { return m_visible; }

    // The built-in text of a message id in a language (0 English, 1 German, 2 French,
    // 3 Portuguese, 6 Spanish; others and unknown ids give ""), and the printf format that puts
    // a percentage after it.
    [[nodiscard]] static const char* BuiltInText(int32_t id, int32_t language);
    [[nodiscard]] static const char* PercentFormat(int32_t id);

    // The loading texts of one frame, in their fixed order: world preload, inventory icons,
    // shaders, auto-configuration. `startShaderList` runs once each time a world preload ends.
    void PostLoadingTexts(const Preloads& preloads, int32_t language, const std::function<void()>& startShaderList);
    [[nodiscard]] bool WorldPreloadShown() const { return m_worldPreloadShown; }

    // Entering the game holds the "loading" message until the server releases it and the world
    // is ready (see ReleaseEnteringMessage).
    void SetHoldLoading(bool hold);
    void MarkReleased() { m_released = true; }
    [[nodiscard]] bool HoldLoading() const { return m_holdLoading; }
    [[nodiscard]] bool Released() const { return m_released; }
    // Clears hold loading and message 5 once both flags are set and the world is ready.
    void ReleaseEnteringMessage(const WorldReadiness& readiness);
    // The application's mode changes as the box sees them (after the interface manager):
    // leaving for the login screen or the lobby drops the hold; entering the game (30 from the
    // login screen or the lobby, or 37) holds the "loading" message, shown unless a more
    // important one has the slot. Modes are the application's numbers.
    void OnAppModeChange(int32_t oldMode, int32_t newMode, int32_t language);

    // Resolves the three border sprites and the font that do not exist yet; true when all three
    // sprites are loaded and the font exists.
    [[nodiscard]] bool IsReady(SpriteCache& sprites, FontCache& fonts);

    // Where a box for a text of the given measured size goes on a screen of the given size.
    [[nodiscard]] static Geometry ComputeGeometry(const Layout& layout, int32_t padding, int32_t textWidth,
                                                  int32_t textHeight, int32_t screenWidth, int32_t screenHeight);
    // The border of a box: fill clipped inside the edges, four corners (mirrored for the right
    // and bottom ones), four edges rotated to face outwards. Draws nothing while a sprite has
    // no placed first frame.
    static void DrawFrame(Canvas2D& canvas, const Geometry& box, const SharedSprite& corner, const SharedSprite& edge,
                          const SharedSprite& fill);
    // The box with its text, when visible, with text, ready and with an edge sprite. The screen
    // size is in interface pixels.
    void Draw(Canvas2D& canvas, SpriteCache& sprites, FontCache& fonts, int32_t screenWidth, int32_t screenHeight);

private:
    void ResetResolved();

    int32_t m_messageId = kNoMessage;
    Text m_text;
    Layout m_layout;
    bool m_visible = false;
    bool m_worldPreloadShown = false;
    bool m_holdLoading = false;
    bool m_released = false;
    SharedPtr<SharedSprite> m_corner;
    SharedPtr<SharedSprite> m_edge;
    SharedPtr<SharedSprite> m_fill;
    SharedPtr<Font> m_font;
};

// The status box as an application-mode listener. It must be added before the interface
// manager's listener: listeners are told newest first, and the box's rules run after the
// interface manager's. Main thread only.
class StatusBoxModeLink final : public AppModeListener {
public:
    // `language` answers the client language id at the time of a change.
    StatusBoxModeLink(StatusBox& box, std::function<int32_t()> language)
        : m_box(box)
        , m_language(std::move(language))
    {
    }
    void OnModeChanged(AppMode current, AppMode next) override;

private:
    StatusBox& m_box;
    std::function<int32_t()> m_language;
};

} // namespace hvn
