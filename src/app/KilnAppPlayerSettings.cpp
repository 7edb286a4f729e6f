// The client's identity and the player settings store it names the folder of.
#include "app/KilnApp.h"

#include "app/ClientIdentity.h"
#include "handlers/HandlerContext.h"
#include "settings/Locale.h"
#include "settings/SettingsStore.h"

#include <utility>

namespace hvn {

bool KilnApp::CreateClientIdentity()
{
    std::unique_ptr<ClientIdentity> identity = ClientIdentity::Create(m_params);
    if (!identity)
        return false;
    m_subsystems.clientIdentity = std::move(identity);
    return true;
}

void KilnApp::OpenPlayerSettings()
{
    const ClientIdentity* identity = m_subsystems.clientIdentity.get();
    if (!identity)
        return;
    auto store = std::make_unique<SettingsStore>();
    // The stored client identifier is read, or its placeholder stored, once the load ends; the
    // identity is looked up then, as the store may outlive the one that opened it.
    store->OpenFromField(*identity->game, "player", [this](SettingsStore& loaded) {
        if (ClientIdentity* current = m_subsystems.clientIdentity.get())
            PlayerSettings::LoadUid(current->uid, loaded);
    });
    // The new store is in place before the old one goes, so nothing finds the member empty
    // while the old store waits for its load.
    std::unique_ptr<SettingsStore> previous = std::exchange(m_subsystems.playerSettings, std::move(store));
    // The identifier the server sends is stored in the new store from now on.
    if (m_subsystems.handlerContext)
        m_subsystems.handlerContext->playerSettings = m_subsystems.playerSettings.get();
    SettingsStore::Destroy(previous);
}

} // namespace hvn
