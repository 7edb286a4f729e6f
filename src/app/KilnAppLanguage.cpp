// The language change: the option's callback and the tick's reload that starts the client over
// in the new language.

#include "app/KilnApp.h"

#include "app/AppInterfaces.h"
#include "app/LoadingScreen.h"
#include "archive/ArchiveStore.h"
#include "archive/PrefetchTracker.h"
#include "definitions/ConfigDefinitions.h"
#include "login/ClientConfigSource.h"
#include "login/LaunchTables.h"
#include "scene/SceneManager.h"
#include "script/ScriptCache.h"
#include "script/ScriptEngine.h"
#include "settings/GraphicsSettings.h"
#include "ui/InterfaceManager.h"
#include "vars/VarStore.h"

namespace hvn {

namespace {

// The loading screen's kind with the language picture, at the stage of the archive loading.
constexpr int32_t kLanguageScreenKind = 5;
constexpr int32_t kLanguageScreenStage = 4;

} // namespace

void KilnApp::InstallLanguageChangeCallback()
{
    GraphicsSettings* settings = m_subsystems.graphicsSettings.get();
    if (!settings)
        return;
    settings->Language().InstallPostListener([this](const int32_t& now, const int32_t& old) {
        const LocaleRecord& wanted = LanguageForValue(now);
        // Values that select the same table entry (every unknown one selects entry 0) are no
        // change of language.
        if (&wanted == &LanguageForValue(old))
            return;
        VarStore* vars = m_subsystems.varStore.get();
        if (!vars)
            return;
        vars->requestedLanguage = int32_t(wanted.id);
        vars->languageReloadRequested = true;
    });
}

void KilnApp::RunLanguageReload()
{
    Subsystems& s = m_subsystems;
    VarStore* vars = s.varStore.get();
    if (!vars || !vars->languageReloadRequested)
        return;
    // Anywhere but on the login screen a restart would throw away a session or a start-up in
    // progress: the change then takes effect at the next start.
    if (m_mode != AppMode::LoginScreen) {
        vars->languageReloadRequested = false;
        return;
    }

    if (!s.loadingScreen)
        CreateStartupScreenPresenter();
    // The live service gives each language its own configuration page.
    if (m_params.Environment() && *m_params.Environment() == kLiveEnvironment) {
        String address = ClientConfigAddress({}, m_params);
        if (address.IsEmpty() || !FetchClientConfig(address))
            return;
    }

    const LocaleRecord& wanted = LanguageForValue(vars->requestedLanguage);
    if (m_params.Language() != &wanted) {
        m_params.SetFromText(ClientParams::kLanguage, String::CreateFormatted("%d", int(wanted.id)));
        s.definitionLanguage = uint32_t(wanted.id);
    }

    // The presenter's picture is chosen by the application's language, so it shows the new one.
    s.loadingScreen->SetMode(kLanguageScreenKind, kLanguageScreenStage);
    SetMode(AppMode::Start);

    // The world is loaded again in the new language: nothing of the old one stays.
    if (s.sceneManager)
        s.sceneManager->ResetScenes();
    if (s.prefetch)
        s.prefetch->Restart();
    if (s.archiveStore) {
        s.archiveStore->RestartLanguage(String(wanted.languageCode));
        // The handshake carries the language: the worker connects again with the new one.
        s.archiveStore->Reconfigure(BuildArchiveConfigureMessage());
    }
    if (s.definitions)
        s.definitions->Reset();

    if (AppInterfaces* interfaces = s.interfaces.get()) {
        InterfaceManager& manager = interfaces->Manager();
        manager.CloseAll();
        // The root keeps its id and is loaded again from the new definitions.
        manager.SetRootInterface(manager.RootInterfaceId());
    }
    if (ScriptEngine* scripts = s.scripts.get())
        scripts->Cache().Clear();

    // Nothing but the loading screen is drawn until the login screen is back.
    SetTickOnly(true);
    vars->languageReloadRequested = false;
}

} // namespace hvn
