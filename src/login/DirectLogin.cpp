/*
 * Keeps the last direct login and replays it on request. Save puts the user name in the settings
 * store and the password in memory, Load joins the two again, and DirectLogin passes them to the
 * login manager if AcceptsDirectLogin agrees. Progress and the notice of a missing record go to
 * the console printer.
 */
#include "login/DirectLogin.h"
#include "login/LoginModes.h"

#include "login/LoginManager.h"
#include "login/SessionLogin.h"
#include "settings/SettingsStore.h"

#include <cstring>

namespace hvn {

namespace {

constexpr int32_t kMessageLevelInfo = 2;
constexpr int32_t kMessageLevelWarning = 3;
constexpr size_t kMaxUserName = 256;

} // namespace

DirectLoginRecord::~DirectLoginRecord()
{
    if (char* bytes = m_password.Data())
        std::memset(bytes, 0, m_password.Length());
}

void DirectLoginRecord::Save(const String& user, const String& password)
{
    if (char* bytes = m_password.Data())
        std::memset(bytes, 0, m_password.Length());
    m_password = password;
    if (m_store) {
        (void)m_store->SetBytes("username", user.CStr(), user.Length());
        // Only the user name is ever kept on disk.
        if (m_store->GetValueSize("password") != 0)
            (void)m_store->SetBytes("password", "", 0);
    }
}

// Both outputs are written only on success; on false they keep what the caller passed in.
bool DirectLoginRecord::Load(String& user, String& password) const
{
    if (!m_store || m_password.IsEmpty())
        return false;
    char buffer[kMaxUserName];
    uint64_t length = sizeof buffer;
    if (!m_store->GetValue(buffer, length, "username") || length == 0)
        return false;
    user = String(buffer, buffer + length);
    password = m_password;
    return true;
}

bool AcceptsDirectLogin(const LoginManager& login, const SessionLogin* sessionLogin, int32_t appMode)
{
    bool sessionBusy = sessionLogin != nullptr && sessionLogin->IsActive();
    // In game mode only a reconnecting login qualifies, and in every mode the login state must be
    // 0.
    return login.State() == 0 && !sessionBusy && (appMode != kModeGame || login.Reconnecting());
}

void DirectLogin(LoginManager& login, const DirectLoginRecord& record, const SessionLogin* sessionLogin,
                 int32_t appMode, const ConsolePrinter& print)
{
    String user;
    String password;
    if (!record.Load(user, password)) {
        print(kNoDirectLoginMessage, kMessageLevelWarning);
        return;
    }
    String line;
    line.Printf("Attempting direct login as: %s", user.CStr());
    print(line.CStr(), kMessageLevelInfo);
    // The attempt is announced before this check, so the line appears even when no login is
    // started.
    if (AcceptsDirectLogin(login, sessionLogin, appMode))
        login.BeginDirectLogin(user, password);
    // The local copy is zeroed only after BeginDirectLogin has read it.
    if (char* bytes = password.Data())
        std::memset(bytes, 0, password.Length());
}

} // namespace hvn
