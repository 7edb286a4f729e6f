#include "app/AppVarStoreEvents.h"

#include "app/AppInterfaces.h"
#include "app/KilnApp.h"
#include "login/LoginManager.h"

#include <cstdio>

namespace hvn {

AppVarStoreEvents::AppVarStoreEvents(KilnApp& app, SettingsStore& directLoginStore)
    : m_app(app), m_record(&directLoginStore)
{
}

void AppVarStoreEvents::RunOnMainThread(std::function<void()> task)
{
    m_app.PostToMainThread([task = std::move(task)](LauncherHost&) { task(); });
}

void AppVarStoreEvents::ToggleConsole()
{
    m_app.ToggleConsole();
}

int32_t AppVarStoreEvents::CurrentMode() const
{
    return int32_t(m_app.Mode());
}

bool AppVarStoreEvents::IsLiveEnvironment() const
{
    return m_app.IsLiveEnvironment();
}

void AppVarStoreEvents::DirectLogin()
{
    LoginManager* login = m_app.GetLogin();
    if (login == nullptr)
        return;
    // Without a console its lines go to the output.
    hvn::DirectLogin(*login, m_record, m_app.SubsystemObjects().sessionLogin.get(), int32_t(m_app.Mode()),
                     [](const char* text, int32_t) { std::fprintf(stderr, "kiln: %s\n", text); });
}

void AppVarStoreEvents::ProcessComponentEvent(const InterfaceEvent&)
{
    // FIXME: the interface manager has no component-event processing yet; until it has, an
    // event naming a component changes nothing.
}

void AppVarStoreEvents::ResetPressState()
{
    if (AppInterfaces* interfaces = m_app.GetInterfaces())
        interfaces->Manager().ResetPressState();
}

} // namespace hvn
