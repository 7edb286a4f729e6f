// The application's side of its window: the render size, showing the window, the end of the
// start-up presentation, the geometry reports to the launcher and the icon.
#include "app/KilnApp.h"

#include "app/RenderSize.h"
#include "app/WindowIcon.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "login/LauncherConnection.h"

namespace hvn {

void KilnApp::ApplyStartOptions(const StartOptions& options)
{
    GlAppBase::ApplyStartOptions(options);
    // Only the first options decide the render size; later ones (the window's own start among
    // them) leave what the launcher or the window-size check has set since.
    if (m_windowSettings.width != 0)
        return;
    RenderSize size;
    if (ScaleToRenderSize(options.width, options.height, options.scale, size)) {
        m_windowSettings.width = size.width;
        m_windowSettings.height = size.height;
    } else {
        // No usable scale or an empty size: the options' size as given (0 keeps the default).
        m_windowSettings.width = options.width;
        m_windowSettings.height = options.height;
    }
    m_windowSettings.windowFlag = options.windowFlag != 0;
}

void KilnApp::StoreRenderSize(int32_t width, int32_t height)
{
    m_windowSettings.width = width;
    m_windowSettings.height = height;
}

bool KilnApp::HasWindow() const
{
    return m_window && m_window->HasNativeWindow();
}

void KilnApp::ShowWindow()
{
    if (m_window)
        m_window->Show();
    LauncherConnection* launcher = Launcher();
    if (launcher && !launcher->WindowShownReported())
        launcher->OnWindowShown();
}

void KilnApp::ShowAndRaiseWindow(bool show)
{
    if (!m_window)
        return;
    if (show)
        m_window->Show();
    m_window->Raise();
}

void KilnApp::LeaveStartupPresentation()
{
    SetTickOnly(false);
    ShowWindow();
}

void KilnApp::ReportWindowGeometry()
{
    LauncherConnection* launcher = Launcher();
    if (!launcher || !HasWindow())
        return;
    ScreenRect rect = m_window->Geometry();
    // Integer halves toward zero, as the launcher computes them.
    launcher->SendWindowGeometry(rect.x + rect.w / 2, rect.y + rect.h / 2, rect.x, rect.y, rect.w, rect.h);
}

void KilnApp::SetUpWindowForDisplay()
{
    if (HasWindow())
        (void)SetWindowIcon(m_window->Window(), WindowIconPng());
    RenderDevice* device = RenderDevice::Get();
    if (RenderContext* context = device ? device->MainContext() : nullptr)
        context->EnableVsync();
}

} // namespace hvn
