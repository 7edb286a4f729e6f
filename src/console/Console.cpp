// The console object: construction, the input layer and the event operations.
#include "console/Console.h"

#include "console/ConsoleFont.h"
#include "console/ConsoleHost.h"
#include "console/WidgetPanel.h"
#include "core/DisplayScale.h"
#include "core/InputDispatcher.h"
#include "core/InputState.h"
#include "core/TextEncoding.h"
#include "gl/RenderDevice.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

// The layer is set and removed under this name, so both calls must use the same one.
constexpr const char* kLayerName = "2console";
// The console covers this share of the window's height when it is built.
constexpr float kHeightShare = 0.30769232f;

} // namespace

Console::Console(ConsoleHost& host, InputDispatcher& dispatcher, std::string_view storeFolder)
    : GpuResource(GpuResourceKind::Device)
    , m_host(host)
    , m_dispatcher(dispatcher)
    , m_touchFeed(*this)
{
    if (RenderDevice* device = RenderDevice::Get())
        device->RegisterResource(*this);
    m_registry.reserve(256);
    AddPermanentSensitiveNames();
    int32_t width = 0;
    int32_t height = 0;
    CanvasSize(width, height);
    // The product is truncated: a canvas 1080 high gives a console height of 332.
    m_height = int32_t(float(height) * kHeightShare);
    ConnectInput();
    // The callback captures this and fills the history, so the console must stay at its address
    // while the store is open.
    m_historyStore.OpenWithCallback(storeFolder, "console", [this](SettingsStore& store) { LoadHistory(store); });
}

// The history is saved while its store is still open. The layer leaves the dispatcher before its
// handlers are disconnected, and the store is closed last.
Console::~Console()
{
    if (m_historyDirty)
        SaveHistory(m_historyStore);
    m_dispatcher.RemoveLayer(kLayerName);
    DisconnectInput();
    m_historyStore.Close();
}

void Console::ConnectInput()
{
    // Each callable goes through the virtual operation, so that a subclass's override answers.
    m_onKeyDown = [this](const int32_t& key) { return OnKeyDown(key); };
    m_onKeyUp = [this](const int32_t& key) { return OnKeyUp(key); };
    m_onTextInput = [this](const int32_t& code) { return OnTextInput(code); };
    m_onWheel = [this](const float& x, const float& y, const float&, const float& dy) {
        return OnMouseWheel(m_host.Scale(), x, y, dy);
    };
    m_onPointerPress = [this](const float& x, const float& y) { return OnPointerPress(m_host.Scale(), x, y); };
    m_onPointerRelease = [this](const float& x, const float& y) { return OnPointerRelease(m_host.Scale(), x, y); };
    m_onPointerMove = [this](const float& x, const float& y) { return OnPointerMove(m_host.Scale(), x, y); };
    m_onPointerHover = [this](const float& x, const float& y) { return OnPointerHover(m_host.Scale(), x, y); };
    m_onTouchPress = [this](const int64_t& id, const float& x, const float& y) {
        return OnTouchPress(id, m_host.Scale(), x, y);
    };
    m_onGesture = [this](const SwipeEvent& gesture) { return OnGesture(gesture); };

    // The signals receive the addresses of these members, not copies, so the callables must stay
    // in place until DisconnectInput has run.
    m_inputLayer.keyDown.Connect(&m_onKeyDown);
    m_inputLayer.keyUp.Connect(&m_onKeyUp);
    m_inputLayer.text.Connect(&m_onTextInput);
    m_inputLayer.wheel.Connect(&m_onWheel);
    m_inputLayer.leftDown.Connect(&m_onPointerPress);
    m_inputLayer.leftUp.Connect(&m_onPointerRelease);
    m_inputLayer.mouseMove.Connect(&m_onPointerMove);
    // Mouse movement has two handlers: the first drags the popup or the console's edge, the second
    // highlights popup entries.
    m_inputLayer.mouseMove.Connect(&m_onPointerHover);
    m_inputLayer.touchDown.Connect(&m_onTouchPress);
    // A finger going down arrives through the touchDown signal above; its moves and release arrive
    // through this feed.
    m_inputLayer.AddTouchHandler(&m_touchFeed);
    m_inputLayer.AddTouchHandler(&m_swipeRecognizer);
    m_swipeRecognizer.AddListener(&m_onGesture);
    m_inputLayer.SetDispatcher(&m_dispatcher);
    m_dispatcher.SetLayer(kLayerName, &m_inputLayer);
}

void Console::DisconnectInput()
{
    m_swipeRecognizer.RemoveListener(&m_onGesture);
    m_inputLayer.Reset();
    m_inputLayer.touchDown.Clear();
}

void Console::CanvasSize(int32_t& width, int32_t& height) const
{
    int32_t windowWidth = 0;
    int32_t windowHeight = 0;
    m_host.WindowSize(windowWidth, windowHeight);
    const DisplayScale& scale = m_host.Scale();
    // A fixed canvas has its own size whatever the window measures; otherwise the window size is
    // scaled, so 1920 at a factor of 0.5 gives 960.
    if (scale.HasFixedCanvas()) {
        width = scale.FixedCanvas().width;
        height = scale.FixedCanvas().height;
        return;
    }
    width = int32_t(float(windowWidth) * scale.Scale());
    height = int32_t(float(windowHeight) * scale.Scale());
}

void Console::ToCanvas(const DisplayScale& scale, float x, float y, int32_t& outX, int32_t& outY) const
{
    int32_t windowWidth = 0;
    int32_t windowHeight = 0;
    m_host.WindowSize(windowWidth, windowHeight);
    // Converts the local copies of x and y in place; the rounding below then goes to the nearest
    // pixel, so 99.6 becomes 100.
    scale.WindowToCanvas(x, y, windowWidth, windowHeight);
    outX = int32_t(std::lround(x));
    outY = int32_t(std::lround(y));
}

int32_t Console::FaceExtents() const
{
    return m_font ? m_font->TopExtent() + m_font->BottomExtent() : kRowHeightWithoutFont;
}

int32_t Console::RowHeight() const
{
    // A face without extents would divide page sizes by zero; it counts as no font.
    return m_font && m_lineHeight > 0 ? m_lineHeight : kRowHeightWithoutFont;
}

void Console::SetFont(std::shared_ptr<ConsoleFont> font)
{
    m_font = std::move(font);
    // The height is cached here, but releasing the font does not reset it. RowHeight therefore
    // tests m_font first and ignores a leftover value.
    m_lineHeight = m_font ? m_font->TopExtent() + m_font->BottomExtent() : 0;
}

void Console::ReleaseGLObjects()
{
    m_font.reset();
}

void Console::OnDeviceReset(int32_t phase)
{
    if (phase == 0)
        m_font.reset();
}

void Console::OnWindowResize(int32_t, int32_t) {}

void Console::ToggleVisible()
{
    m_visible = !m_visible;
    if (m_visible && m_font) {
        // The character of the key that opened the console must not reach the edit line.
        m_swallowNextChar = true;
        return;
    }
    CloseMatchPopup();
    // Saving on hiding, and not only on destruction, keeps the stored history close to what was
    // submitted.
    if (m_historyDirty)
        SaveHistory(m_historyStore);
    // The dispatcher keeps no focus stack: a hidden console's layer answers false, which is what
    // leaving the focus amounts to.
}

bool Console::PageKeysBrowseHistory()
{
    return false;
}

bool Console::OnKeyDown(int32_t key)
{
    // A hidden console declines even the toggle key, so this handler can hide the console but
    // never open it.
    if (!m_visible)
        return false;
    if (key == ConsoleKey::kConsoleToggle) {
        ToggleVisible();
        return true;
    }
    return HandleKey(key);
}

bool Console::OnKeyUp(int32_t key)
{
    // Cleared on any key release, visible or not: if the opening key produced no character, the
    // flag would otherwise swallow the first one really typed.
    m_swallowNextChar = false;
    if (!m_visible)
        return false;
    if (key == ConsoleKey::kLeftShift)
        m_editLine.shiftSelecting = false;
    return false;
}

bool Console::OnTextInput(int32_t codePoint)
{
    if (!m_visible)
        return false;
    if (m_swallowNextChar) {
        m_swallowNextChar = false;
        return true;
    }
    // Code point 128 is a control code, not a character.
    if (codePoint >= 32 && codePoint <= 191 && codePoint != 128) {
        char byte = char(CodePointToCp1252(uint32_t(codePoint)));
        (void)m_editLine.DeleteSelection();
        m_editLine.InsertAtCursor(&byte, &byte + 1);
    }
    // A visible console consumes characters it does not insert too, so they go no further.
    return true;
}

// The match popup is asked first, then the edit row, and what remains of the console's area starts
// a resize. The popup has to come first so that its presses do not move the caret or begin a drag.
bool Console::OnPointerPress(const DisplayScale& scale, float windowX, float windowY)
{
    int32_t x = 0;
    int32_t y = 0;
    ToCanvas(scale, windowX, windowY, x, y);
    if (!m_visible)
        return false;
    if (m_matchPopup && m_matchPopup->MouseDown(x, y))
        return true;
    bool inside = m_editRect.left <= x && x <= m_editRect.right && m_editRect.top <= y && y <= m_editRect.bottom;
    if (!inside) {
        // Below the console the press belongs to the game.
        if (y >= m_height)
            return false;
        m_resizing = true;
        // Moves are applied as differences from this position, so the edge does not jump to the
        // pointer when the drag starts.
        m_resizeLastY = y;
        return true;
    }
    if (m_font) {
        int32_t length = int32_t(m_editLine.text.Length());
        // The press is turned into a position within the scrolled text: x = 130 with the row's
        // left at 10 and scrollX = 40 gives 160.
        int32_t index = m_font->CaretIndexAtPoint(m_editLine.text, x - m_editRect.left + m_editLine.scrollX);
        // The cursor and a set anchor must lie in 0..length, where length means after the last
        // character; -1 stands for no anchor and is left alone.
        m_editLine.cursor = std::clamp(index, 0, length);
        if (m_editLine.anchor != -1)
            m_editLine.anchor = std::clamp(m_editLine.anchor, 0, length);
    }
    return true;
}

bool Console::OnPointerRelease(const DisplayScale& scale, float windowX, float windowY)
{
    int32_t x = 0;
    int32_t y = 0;
    ToCanvas(scale, windowX, windowY, x, y);
    // A drag ends with the button, also when the console was hidden meanwhile.
    m_resizing = false;
    if (!m_visible)
        return false;
    // A popup drag ends wherever the button is released, without a hit test; the position then
    // decides below whether the console takes the release.
    if (m_matchPopup) {
        if (m_matchPopup->IsDragging())
            m_matchPopup->EndDrag();
        else if (m_matchPopup->MouseUp(x, y))
            return true;
    }
    return y < m_height;
}

bool Console::OnPointerMove(const DisplayScale& scale, float windowX, float windowY)
{
    int32_t x = 0;
    int32_t y = 0;
    ToCanvas(scale, windowX, windowY, x, y);
    if (m_visible && m_matchPopup && m_matchPopup->MouseMove(x, y))
        return true;
    if (!m_visible || !m_resizing)
        return false;
    int32_t canvasWidth = 0;
    int32_t canvasHeight = 0;
    CanvasSize(canvasWidth, canvasHeight);
    m_height += y - m_resizeLastY;
    // At least two rows with 2 pixels of spacing each remain, so extents of 14 give a minimum of
    // 32. The outer min is applied last, so the canvas height wins when it is smaller than that.
    m_height = std::min(canvasHeight, std::max(2 * (FaceExtents() + 2), m_height));
    RewrapAll();
    // Updated even when the height was clamped, so the edge follows at once when the drag turns
    // back.
    m_resizeLastY = y;
    return true;
}

bool Console::OnPointerHover(const DisplayScale& scale, float windowX, float windowY)
{
    int32_t x = 0;
    int32_t y = 0;
    ToCanvas(scale, windowX, windowY, x, y);
    // Hover only highlights entries of the match popup.
    return m_visible && m_matchPopup && m_matchPopup->Hover(x, y);
}

bool Console::OnTouchPress(int64_t touchId, const DisplayScale& scale, float x, float y)
{
    // Only the finger with id 0 acts as the pointer; further fingers would otherwise move the
    // caret or disturb a resize.
    return touchId == 0 && OnPointerPress(scale, x, y);
}

bool Console::OnTouchRelease(int64_t touchId, const DisplayScale& scale, float x, float y)
{
    return touchId == 0 && OnPointerRelease(scale, x, y);
}

bool Console::OnTouchMove(int64_t touchId, const DisplayScale& scale, float x, float y)
{
    return touchId == 0 && OnPointerMove(scale, x, y);
}

bool Console::ConsoleTouchFeed::TouchUp(int64_t fingerId, float x, float y)
{
    // Forwards through the console's touch operation, which applies the same finger filter as a
    // press.
    return m_console.OnTouchRelease(fingerId, m_console.m_host.Scale(), x, y);
}

bool Console::ConsoleTouchFeed::TouchMove(int64_t fingerId, float x, float y)
{
    return m_console.OnTouchMove(fingerId, m_console.m_host.Scale(), x, y);
}

// One finger swiping up or down browses the history and two swiping right complete the line, both
// only while visible. It answers false in every case, also after acting on the gesture.
bool Console::OnGesture(const SwipeEvent& gesture)
{
    if (m_visible && gesture.fingerCount == 1) {
        if (gesture.kind == SwipeKind::Up)
            m_history.Older(m_editLine);
        else if (gesture.kind == SwipeKind::Down)
            m_history.Newer(m_editLine);
    }
    if (m_visible && gesture.fingerCount == 2 && gesture.kind == SwipeKind::Right)
        Complete();
    // Visibility is not tested here, so three fingers swiping up can open a hidden console as well
    // as close it.
    if (gesture.fingerCount == 3 && gesture.kind == SwipeKind::Up)
        ToggleVisible();
    return false;
}

void Console::Tick()
{
    // The request is cleared before Complete runs, so one made during completion is kept for the
    // next tick. A tick that completes leaves the pending line for a later one.
    if (m_completionRequested) {
        m_completionRequested = false;
        Complete();
        return;
    }
    ProcessPendingLine();
}

} // namespace hvn
