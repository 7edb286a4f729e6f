#pragma once

#include "core/String.h"

#include <cstdint>
#include <functional>

namespace hvn {

class LoginManager;
class SessionLogin;
class SettingsStore;

// The saved direct-login record. The user name is kept in the "directlogin" settings section;
// the password is kept only in this process's memory, never written to disk (a password
// written by an older client under "password" is removed on the next save), so a direct login
// after a restart asks for the password once more.
//
// Main thread only.
class DirectLoginRecord {
public:
    explicit DirectLoginRecord(SettingsStore* store)
        : m_store(store)
    {
    }
    ~DirectLoginRecord();
    DirectLoginRecord(const DirectLoginRecord&) = delete;
    DirectLoginRecord& operator=(const DirectLoginRecord&) = delete;

    void Save(const String& user, const String& password);
    // False when either the user name or the password is missing.
    [[nodiscard]] bool Load(String& user, String& password) const;

private:
    SettingsStore* m_store;
    String m_password;
};

// Console output of the direct login: the text and its message level.
using ConsolePrinter = std::function<void(const char* text, int32_t level)>;

inline constexpr const char* kNoDirectLoginMessage =
    "No previous direct login attempt found - please login manually the first time";

// Whether a direct login may start now: the login is idle, no session login runs, and the
// application is not in the game (or the login is reconnecting).
[[nodiscard]] bool AcceptsDirectLogin(const LoginManager& login, const SessionLogin* sessionLogin, int32_t appMode);

// Logs straight into the game world with the saved record when AcceptsDirectLogin allows it.
void DirectLogin(LoginManager& login, const DirectLoginRecord& record, const SessionLogin* sessionLogin,
                 int32_t appMode, const ConsolePrinter& print);

} // namespace hvn
