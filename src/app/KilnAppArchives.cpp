// The application's archive store: the archive registrations, the store with its worker, and the
// archive steps of the tick.
#include "app/KilnApp.h"

#include "app/ArchiveFailure.h"
#include "app/ArchiveRegistrations.h"
#include "archive/ArchiveHandle.h"
#include "archive/ArchiveStore.h"
#include "archive/MasterIndexKey.h"
#include "archive/PrefetchTracker.h"
#include "archive/SqlCacheManager.h"
#include "archive/StorePrefetchSource.h"
#include "core/ReportHook.h"
#include "core/ThreadRegistry.h"
#include "storage/InstanceLock.h"
#include "settings/Locale.h"
#include "settings/SettingsStore.h"
#include "storage/UserPaths.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

namespace hvn {

namespace {

// Client parameters of the archive endpoints.
constexpr int kParamCacheSuffix = 33;
constexpr int kParamServerUrl = 35;
constexpr int kParamArchiveHost = 37;
constexpr int kParamArchiveWorld = 38;
constexpr int kParamArchivePort = 41;
constexpr int kParamArchiveAlternatePort = 42;
constexpr int kParamWebArchiveAlternatePort = 44;
constexpr int kParamWebArchiveHost = 49;
constexpr int32_t kWebPortBase = 7000;
// How long the archives may wait for something before the start-up screen names it.
constexpr uint64_t kStallShownAfterMs = 30000;

// The name of the disk cache's folder comes partly from the configuration page; only letters,
// digits, "-" and "_" are kept so that it always names one folder inside the cache folder.
String CacheFolderName(const char* gameName, const String& suffix)
{
    std::string name(gameName);
    if (!suffix.IsEmpty())
        name += std::string("-") + suffix.CStr();
    std::string safe;
    for (char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')
            safe.push_back(c);
    }
    return String(safe.c_str());
}

// The key that checks the master index's signature: the settings "MasterIndexExponent" and
// "MasterIndexModulus" of the start-up store where a deployment has set them, each defaulting to
// the built-in value. A key that is set but does not parse stops the start with a message:
// falling back to the built-in key would accept master indexes the deployment did not sign.
std::unique_ptr<MasterIndexKey> LoadMasterIndexKey()
{
    SettingsStore init;
    init.Open(GameById(0).displayName, 1, "init");
    init.WaitLoaded();
    auto read = [&init](std::string_view key, std::string_view fallback) {
        uint64_t size = init.GetValueSize(key);
        if (size == 0)
            return std::string(fallback);
        std::string text(size + 1, '\0');
        uint64_t length = text.size();
        if (!init.GetValue(text.data(), length, key))
            return std::string(fallback);
        text.resize(length);
        return text;
    };
    std::string exponent = read(MasterIndexKey::ExponentSetting, MasterIndexKey::DefaultExponentHex);
    std::string modulus = read(MasterIndexKey::ModulusSetting, MasterIndexKey::DefaultModulusHex);
    init.Close();
    std::unique_ptr<MasterIndexKey> key = MasterIndexKey::FromHex(exponent, modulus);
    if (!key)
        Report(nullptr, __FILE__, __LINE__,
               "Kiln: the settings \"%s\" and \"%s\" do not form a key; the archives cannot be checked",
               MasterIndexKey::ExponentSetting.data(), MasterIndexKey::ModulusSetting.data());
    return key;
}

} // namespace

String HostOfServerUrl(const String& url)
{
    std::string text(url.CStr());
    if (size_t at = text.find("//"); at != std::string::npos)
        text = text.substr(at + 2);
    if (size_t at = text.find('/'); at != std::string::npos)
        text = text.substr(0, at);
    if (size_t at = text.find(':'); at != std::string::npos)
        text = text.substr(0, at);
    return String(text.c_str());
}

namespace {

// The local environment serves the archives from the game server's own host unless the
// parameters name another.
String ArchiveHostParam(const ClientParams& params, int32_t id)
{
    String host = params.GetText(id);
    bool local = params.Environment() && *params.Environment() == kLocalEnvironment;
    if (local && host.IsEmpty())
        host = HostOfServerUrl(params.GetText(kParamServerUrl));
    return host;
}

} // namespace

MessageRef KilnApp::BuildArchiveConfigureMessage() const
{
    String archiveHost = ArchiveHostParam(m_params, kParamArchiveHost);
    String webArchiveHost = ArchiveHostParam(m_params, kParamWebArchiveHost);

    String primary = String::CreateFormatted("%s:%u", archiveHost.CStr(),
                                             unsigned(m_params.GetInt(kParamArchiveAlternatePort)));
    String alternate = String::CreateFormatted("%s:%u", archiveHost.CStr(),
                                               unsigned(m_params.GetInt(kParamArchivePort)));
    // Without a web archive host there is no HTTP base address, and so no HTTP master index to
    // wait for.
    String base;
    if (!webArchiveHost.IsEmpty()) {
        bool live = m_params.Environment() && *m_params.Environment() == kLiveEnvironment;
        if (m_params.secure)
            base = String::CreateFormatted("https://%s:%u", webArchiveHost.CStr(),
                                           unsigned(m_params.GetInt(kParamWebArchiveAlternatePort)));
        else
            base = String::CreateFormatted("http://%s:%u", webArchiveHost.CStr(),
                                           live ? 80u : unsigned(m_params.GetInt(kParamArchiveWorld) + kWebPortBase));
    }

    PacketBuffer handshake = BuildArchiveHandshake();
    uint8_t gameId = uint8_t(m_params.Game() ? m_params.Game()->id : 0);

    return ArchiveStore::BuildConfigureMessage(
        primary, base, alternate, gameId, std::span<const uint8_t>(handshake.Data(), handshake.Length()));
}

bool KilnApp::CreateArchiveStore()
{
    // Without a per-user folder the disk cache would be written into the working directory.
    if (UserPaths::Init() != UserPaths::InitStatus::Ready)
        return false;

    // A store built before goes first, with what looks at it, so that nothing is left holding
    // the handles that are replaced here.
    Release(m_subsystems.prefetch);
    Release(m_subsystems.prefetchSource);
    Release(m_subsystems.archiveStore, &ArchiveStore::Destroy);
    m_subsystems.archiveHandles = std::make_unique<ArchiveHandleTable>();
    // FIXME: the render device's texture support picks the classes of the texture archives once
    // the application owns a device; without one they stay out of the background prefetch.
    RegisterGameArchives(*m_subsystems.archiveHandles, TextureSupport {});

    const char* gameName = m_params.Game() ? m_params.Game()->displayName : GameById(0).displayName;
    ArchiveStoreSetup setup;
    setup.cacheFolder = String(UserPaths::GetCacheFolder().c_str());
    setup.cacheName = CacheFolderName(gameName, m_params.GetText(kParamCacheSuffix));
    setup.languageCode = String(m_params.Language() ? m_params.Language()->languageCode : "en");
    setup.httpMasterIndexCheck = !ArchiveHostParam(m_params, kParamWebArchiveHost).IsEmpty();
    setup.handles = m_subsystems.archiveHandles.get();
    setup.key = LoadMasterIndexKey();
    if (!setup.key)
        return false;
    setup.configureMessage = BuildArchiveConfigureMessage();
    setup.registry = &ThreadRegistry::Instance();
    setup.retryFirstDelayMs = uint64_t(m_testSettings.archiveRetryMs);
    setup.reconnectDelayMs = uint64_t(m_testSettings.archiveReconnectMs);
    m_subsystems.archiveStore = ArchiveStore::Create(std::move(setup));
    if (!m_subsystems.archiveStore)
        return false;
    m_subsystems.prefetchSource = std::make_unique<StorePrefetchSource>(*m_subsystems.archiveStore);
    m_subsystems.prefetch = std::make_unique<PrefetchTracker>(*m_subsystems.prefetchSource, *m_subsystems.archiveHandles);
    return true;
}

bool KilnApp::RunArchiveSteps()
{
    ThreadRegistry::Instance().DeliverMessages();
    // FIXME: the pump runs only while the main render context has a drawing surface, once the
    // application owns one.
    if (m_subsystems.archiveStore)
        m_subsystems.archiveStore->Pump();
    // The background prefetch runs only in the first client instance, so that two clients never
    // fetch the same groups into the files they share.
    // It waits while a world area load is below 90 percent.
    // FIXME: it also waits for the login state machine to be idle once that state is kept.
    if (m_subsystems.prefetch && InstanceLock::InstanceNumber() == 0 && DefinitionsReady()
        && AreaLoadAllowsPrefetch()) {
        if (SqlCacheManager* cache = m_subsystems.archiveStore->CacheManager())
            cache->SetBackgroundAllowed(true);
        m_subsystems.prefetch->Update();
    }
    return HandleArchiveFailures();
}

bool KilnApp::HandleArchiveFailures()
{
    if (!m_subsystems.archiveStore)
        return true;
    ArchiveFailure failure = ClassifyArchiveFailure(m_subsystems.archiveStore->LastAttempt(), m_subsystems.archiveStore->LastStatusCode());
    // A server that keeps sending data that fails its checks cannot be used any more than one that
    // does not answer: the player sees the same connection failure while the store asks again.
    if (failure == ArchiveFailure::None && m_subsystems.archiveStore->DataRefused())
        failure = ArchiveFailure::ConnectionFailed;
    bool loading = m_subsystems.loadingScreen && !DefinitionsReady();
    if (failure == ArchiveFailure::None) {
        if (loading) {
            m_subsystems.loadingScreen->errorCode = LoadingScreen::kNoError;
            m_subsystems.loadingScreen->SetMode(4, 4);
            // A wait that lasts says what it waits for; otherwise the screen says it loads.
            const String stalled = m_subsystems.archiveStore->StalledOn(kStallShownAfterMs);
            m_subsystems.loadingScreen->SetMessage(
                stalled.IsEmpty() ? String("Loading the game's data")
                                  : String::CreateFormatted("Waiting for %s", stalled.CStr()));
        }
        return true;
    }
    if (loading) {
        m_subsystems.loadingScreen->errorCode = ArchiveFailureLoadingError(failure);
        m_subsystems.loadingScreen->SetMessage(String(ArchiveFailureMessage(failure)));
    }
    else if (!m_subsystems.loadingScreen)
        ShowErrorPage(String(ArchiveFailurePage(failure)));
    if (failure == ArchiveFailure::OutOfDate) {
        // A client that is out of date stops asking the archive server for anything.
        m_subsystems.archiveStore->StopWorker();
        m_outOfDate = true;
    }
    if (loading) {
        m_subsystems.loadingScreen->SetMode(2, 4);
        m_subsystems.loadingScreen->DrawFrame();
        return false;
    }
    return true;
}

} // namespace hvn
