#pragma once

#include "core/String.h"

#include <cstdint>
#include <memory>

namespace hvn {

class HttpRequest;

// The browser sign-in: asks the account service for a login code and a polling code, opens the
// identity provider's page for the login code in the desktop browser, then polls with the
// polling code until the service answers with a one-time login token.
//
// Main thread only; the requests run on the HTTP runner's threads and are only polled.
class PollingLogin {
public:
    enum StateValue : int32_t { Idle = 0, Initiating = 1, Polling = 2 };

    static constexpr int32_t kNoResult = -2;
    static constexpr int32_t kTokenReceived = 0;
    static constexpr int32_t kForbidden = 1401;
    static constexpr int32_t kFailed = 1403;
    static constexpr int32_t kUnauthorized = 1404;
    // At most one "pending" answer is looked at per interval.
    static constexpr uint64_t kPollIntervalMs = 2000;

    static constexpr int32_t kProviderGoogle = 4;
    static constexpr int32_t kProviderApple = 8;

    PollingLogin();
    ~PollingLogin();
    PollingLogin(const PollingLogin&) = delete;
    PollingLogin& operator=(const PollingLogin&) = delete;

    // The account service's base URL (already checked as a trusted address; empty: every
    // request fails), the language code of the provider page and the authorities for the peer
    // check (empty: the system's).
    void Configure(const String& baseUrl, const String& languageCode, const String& caFile);
    void SetProvider(int32_t provider) { m_provider = provider; }
    void SetTimeoutSeconds(int32_t seconds) { m_timeoutSeconds = seconds; }

    void Initiate();
    // The per-tick driver; nowMs is the monotonic clock in milliseconds.
    void Update(uint64_t nowMs);
    // Empties the token, result -2, state 0, and aborts the running request.
    void Cancel();

    [[nodiscard]] int32_t State() const { return m_state; }
    // True when the current request has ended (or there is none).
    [[nodiscard]] bool RequestFinished() const;
    [[nodiscard]] int32_t ResultCode() const { return m_resultCode; }
    [[nodiscard]] const String& LoginCode() const { return m_loginCode; }
    [[nodiscard]] const String& PollingCode() const { return m_pollingCode; }
    // Hands the one-time login token over and forgets it here; the result goes back to -2.
    [[nodiscard]] String TakeToken();

private:
    void StartRequest(const String& url);
    void OnInitiateResult();
    void Poll();
    void OnPollResult(uint64_t nowMs);
    void ClearCodes();

    int32_t m_state = Idle;
    String m_baseUrl;
    String m_languageCode;
    String m_caFile;
    String m_loginCode;
    String m_pollingCode;
    String m_token;
    int32_t m_resultCode = kNoResult;
    std::unique_ptr<HttpRequest> m_request;
    uint64_t m_lastPollTime = 0;
    int32_t m_provider = 0;
    int32_t m_timeoutSeconds = 10;
};

} // namespace hvn
