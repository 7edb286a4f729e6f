/*
 * Opens the SDL window, chooses its place and GL version, and passes its close and geometry events
 * on to listeners. Create runs Open, which starts video, picks the placement, tries GL versions
 * from the highest down, hands the window to the shared native window and installs the event hooks
 * last. The hooks carry this object's address, so the destructor takes them out before it lets go
 * of the native window. Methods that use the window fetch it at the call and mostly do nothing
 * when there is none.
 */
#include "app/AppWindow.h"

#include "app/TestSettings.h"
#include "gl/SdlRenderWindow.h"

#include <SDL2/SDL.h>

#include <array>
#include <utility>

namespace hvn {

namespace {

// Highest first: the first version that gives a context is the one the window was made for.
constexpr std::array<std::pair<int, int>, 13> kGlVersions {{
    {4, 6}, {4, 5}, {4, 4}, {4, 3}, {4, 2}, {4, 1}, {4, 0}, {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 1}, {2, 0},
}};

int32_t ReadBigEndian32(const uint8_t* bytes)
{
    // Each byte is widened to unsigned first, as shifting a promoted int could reach the sign bit.
    // Bytes 00 00 01 2C give 300, and FF FF FF F6 give -10, a valid position left of the main
    // display.
    return static_cast<int32_t>((uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8)
                                | uint32_t(bytes[3]));
}

bool Intersects(const ScreenRect& a, const ScreenRect& b)
{
    if (a.w <= 0 || a.h <= 0 || b.w <= 0 || b.h <= 0)
        return false;
    // The sums are 64-bit because saved coordinates can be near the int32 limit. Touching edges do
    // not count: a display at x 0 with width 1920 does not meet a window at x 1920.
    return int64_t(a.x) < int64_t(b.x) + b.w && int64_t(b.x) < int64_t(a.x) + a.w && int64_t(a.y) < int64_t(b.y) + b.h
        && int64_t(b.y) < int64_t(a.y) + a.h;
}

} // namespace

WindowPlacement ChooseWindowPlacement(const std::vector<uint8_t>& saved, int32_t width, int32_t height,
                                      const std::vector<ScreenRect>& displays)
{
    WindowPlacement placement;
    placement.rect = {0, 0, width, height};
    // The saved form is four big-endian 32-bit numbers, x, y, width and height, 16 bytes in all.
    // Anything shorter is ignored in favour of the given size.
    if (saved.size() < 16)
        return placement;
    ScreenRect wanted {ReadBigEndian32(&saved[0]), ReadBigEndian32(&saved[4]), ReadBigEndian32(&saved[8]),
                       ReadBigEndian32(&saved[12])};
    for (const ScreenRect& display : displays) {
        // Overlap with one display is enough, even by a single pixel. If the window was saved on a
        // display that is now gone, nothing matches and the default placement stays.
        if (Intersects(display, wanted)) {
            placement.centred = false;
            placement.rect = wanted;
            break;
        }
    }
    return placement;
}

AppWindow::AppWindow(const WindowSettings& settings, InputDispatcher* input)
    : m_settings(settings)
    , m_native(std::make_shared<NativeWindow>(this, input))
{
}

std::unique_ptr<AppWindow> AppWindow::Create(const WindowSettings& settings, std::string& failure,
                                             InputDispatcher* input)
{
    std::unique_ptr<AppWindow> window(new AppWindow(settings, input));
    (void)window->Open(failure);
    return window;
}

bool AppWindow::Open(std::string& failure)
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        failure = std::string("the video system cannot start: ") + SDL_GetError();
        return false;
    }
    m_native->HoldVideoSubsystem();
    // SDL reads these attributes when a window or context is created, so they are set before the
    // loop below.
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);

    std::vector<ScreenRect> displays;
    for (int index = 0; index < SDL_GetNumVideoDisplays(); ++index) {
        SDL_Rect bounds;
        // A display whose bounds cannot be read is left out, so it cannot vouch for a saved
        // position.
        if (SDL_GetDisplayBounds(index, &bounds) == 0)
            displays.push_back({bounds.x, bounds.y, bounds.w, bounds.h});
    }
    WindowPlacement placement = ChooseWindowPlacement(m_settings.placementBlob, m_settings.width, m_settings.height,
                                                      displays);
    int x = placement.centred ? int(SDL_WINDOWPOS_CENTERED) : placement.rect.x;
    int y = placement.centred ? int(SDL_WINDOWPOS_CENTERED) : placement.rect.y;
    // A saved width or height could only be used when positive, but the configured size may be 0
    // or less; it is raised to 1.
    int w = placement.rect.w > 0 ? placement.rect.w : 1;
    int h = placement.rect.h > 0 ? placement.rect.h : 1;
    std::string title = m_settings.title.IsEmpty() ? std::string("KilnApp") : std::string(m_settings.title.CStr());

    SDL_Window* opened = nullptr;
    for (const auto& [major, minor] : kGlVersions) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
        // The window is made again for each version, since its GL setup is fixed at creation. If
        // 4.6 to 4.2 give no context and 4.1 does, the sixth window is kept and 4.1 recorded. It
        // stays hidden so that failed attempts do not flash up.
        SDL_Window* window = SDL_CreateWindow(title.c_str(), x, y, w, h,
                                              SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
        if (!window)
            continue;
        SDL_GLContext probe = SDL_GL_CreateContext(window);
        if (!probe) {
            SDL_DestroyWindow(window);
            continue;
        }
        // The context only proves that the version works; the window and the version numbers are
        // what is kept.
        SDL_GL_DeleteContext(probe);
        opened = window;
        m_glMajor = major;
        m_glMinor = minor;
        break;
    }
    if (!opened) {
        failure = std::string("no OpenGL version gives a context: ") + SDL_GetError();
        return false;
    }

    uintptr_t nativeId = SdlRenderWindow(opened).NativeWindowHandle();
    if (nativeId == 0) {
        failure = "the window has no native window to draw into";
        m_headless = true;
        // The native window has not taken this one over yet, so it must be destroyed here.
        SDL_DestroyWindow(opened);
        return false;
    }
    m_native->SetWindow(opened, nativeId);
    if (!TestSettings::Read().noDisplayWatch)
        m_displayWatch = DisplayLossWatch::Start(opened);
    // The size is read back because the window system may not grant the one asked for.
    SDL_GetWindowSize(opened, &m_width, &m_height);
    if (!m_settings.startHidden)
        SDL_ShowWindow(opened);
    // Quit requests never reach the loop: closing goes through the close listeners.
    SDL_EventState(SDL_QUIT, SDL_IGNORE);
    // Both hooks get a bare pointer to this object; the flag below tells the destructor that they
    // need removing.
    SDL_AddEventWatch(&AppWindow::EventWatch, this);
    SDL_SetEventFilter(&AppWindow::CloseFilter, this);
    m_hooksInstalled = true;
    // A -1 in either setting means no minimum at all, even when the other is set.
    if (m_settings.minWidth != -1 && m_settings.minHeight != -1)
        SDL_SetWindowMinimumSize(opened, m_settings.minWidth, m_settings.minHeight);
    return true;
}

AppWindow::~AppWindow()
{
    // The watch was started on the SDL window, so it ends before that window can go.
    m_displayWatch.reset();
    if (m_hooksInstalled) {
        // A window object that replaced this one has installed its own filter already.
        SDL_EventFilter filter = nullptr;
        void* userdata = nullptr;
        if (SDL_GetEventFilter(&filter, &userdata) == SDL_TRUE && filter == &AppWindow::CloseFilter && userdata == this)
            SDL_SetEventFilter(nullptr, nullptr);
        // SDL matches both function and pointer, so another window object's watch stays in place.
        SDL_DelEventWatch(&AppWindow::EventWatch, this);
    }
    // The SDL window goes with the last holder of the native window, which may be this one.
    m_native.reset();
}

void AppWindow::Show()
{
    if (SDL_Window* window = Window())
        SDL_ShowWindow(window);
}

void AppWindow::Raise()
{
    if (SDL_Window* window = Window())
        SDL_RaiseWindow(window);
}

int32_t AppWindow::DisplayModeCode() const
{
    // Code 1 needs an open window with a known size that is not zero; otherwise the setting alone
    // decides between 3 and 2.
    if (Window() && m_width != 0 && m_height != 0)
        return 1;
    return m_settings.windowFlag ? 3 : 2;
}

bool AppWindow::FillDesc(RenderContextDesc& desc)
{
    SDL_Window* window = Window();
    if (!window)
        return false;
    int width = 1;
    int height = 1;
    SDL_GetWindowSize(window, &width, &height);
    // True means the description changed. A window grown from 800x600 to 1024x768 answers true
    // once, then false until it changes again; having no window also answers false.
    if (width == desc.width && height == desc.height && desc.window == this)
        return false;
    desc.width = width;
    desc.height = height;
    desc.window = this;
    return true;
}

ScreenRect AppWindow::Geometry() const
{
    ScreenRect rect;
    if (SDL_Window* window = Window()) {
        SDL_GetWindowPosition(window, &rect.x, &rect.y);
        SDL_GetWindowSize(window, &rect.w, &rect.h);
    }
    return rect;
}

void AppWindow::AddCloseListener(CloseListener listener)
{
    std::lock_guard<std::mutex> lock(m_closeMutex);
    m_closeListeners.push_back(std::move(listener));
}

bool AppWindow::NotifyClose()
{
    // Listeners run with the lock held, so one that calls AddCloseListener would block on it. The
    // first to answer true takes the request, and later ones are not asked.
    std::lock_guard<std::mutex> lock(m_closeMutex);
    for (const CloseListener& listener : m_closeListeners) {
        if (listener())
            return true;
    }
    return false;
}

int AppWindow::CloseFilter(void* userdata, SDL_Event* event)
{
    if (event->type != SDL_WINDOWEVENT || event->window.event != SDL_WINDOWEVENT_CLOSE)
        return 1;
    auto* self = static_cast<AppWindow*>(userdata);
    // For SDL, 0 drops the event and 1 lets it into the queue, so a close that a listener took
    // never reaches the loop.
    return self->NotifyClose() ? 0 : 1;
}

int AppWindow::EventWatch(void* userdata, SDL_Event* event)
{
    if (event->type != SDL_WINDOWEVENT)
        return 0;
    if (event->window.event != SDL_WINDOWEVENT_MOVED && event->window.event != SDL_WINDOWEVENT_RESIZED)
        return 0;
    auto* self = static_cast<AppWindow*>(userdata);
    // The listener is called from inside SDL's event delivery, before the loop polls the event, so
    // it should be brief. SDL ignores a watch's return value.
    if (self->IsGeometryReporting() && self->m_geometryListener)
        self->m_geometryListener();
    return 0;
}

bool AppWindow::UpdateDrawableSize(int32_t& width, int32_t& height)
{
    SdlRenderWindow adapter(Window());
    if (!adapter.UpdateDrawableSize(width, height))
        return false;
    // The stored size also feeds DisplayModeCode; when the adapter answers false it stays as it
    // was.
    m_width = width;
    m_height = height;
    return true;
}

} // namespace hvn
