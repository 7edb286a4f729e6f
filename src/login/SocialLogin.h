#pragma once

#include "core/String.h"

#include <cstdint>
#include <memory>

namespace hvn {

class HttpRequest;
struct PlatformSession;

// The platform sign-in: trades a gaming platform's session ticket for an authorization code at
// the account service's social endpoint. The login manager takes the code once the state is
// CodeReceived; the other final states say why there is none.
//
// Main thread only; the request runs on the HTTP runner's threads and is only polled.
class SocialLogin {
public:
    enum StateValue : int32_t {
        Idle = 0,
        WaitingForTicket = 1,
        StartRequested = 2,
        Redirected = 3,
        Running = 4,
        CodeReceived = 20,
        NoTicket = 21,
        NotLinked = 22,
        ProviderNotSupported = 23,
        Refused = 24,
        ServerError = 25,
        OtherFailure = 26,
    };
    enum AccountHint : int32_t { Check = 0, New = 1, Existing = 2 };

    // The service's host label, joined with the web domain.
    static constexpr const char* kHostLabel = "account";

    SocialLogin();
    ~SocialLogin();
    SocialLogin(const SocialLogin&) = delete;
    SocialLogin& operator=(const SocialLogin&) = delete;

    // Base URL "https://account.<webDomain>/"; an empty domain leaves no base (the request fails).
    void Configure(const String& webDomain, const String& languageCode, const String& caFile);
    void SetPlatformSession(PlatformSession* platform) { m_platform = platform; }
    void SetTimeoutSeconds(int32_t seconds) { m_timeoutSeconds = seconds; }

    // Asks for a sign-in; the next ticks wait for the ticket, then send the request.
    void RequestStart() { m_state = StartRequested; }
    void SetAccountHint(int32_t hint) { m_accountHint = hint; }
    // The per-tick driver.
    void Update();
    void Start();
    void ParseResponse();

    [[nodiscard]] int32_t State() const { return m_state; }
    void SetState(int32_t state) { m_state = state; }
    [[nodiscard]] const String& BaseUrl() const { return m_baseUrl; }
    // Moves the code out (it is left empty) and aborts the finished request.
    [[nodiscard]] String TakeCode();
    // The JSON body the request sends, for the current hint and ticket.
    [[nodiscard]] String BuildBody() const;

private:
    int32_t m_state = Idle;
    String m_baseUrl;
    String m_languageCode;
    String m_caFile;
    String m_code;
    std::unique_ptr<HttpRequest> m_request;
    int32_t m_accountHint = Check;
    PlatformSession* m_platform = nullptr;
    int32_t m_timeoutSeconds = 10;
};

} // namespace hvn
