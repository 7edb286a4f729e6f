#pragma once

#include "core/String.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace hvn {

class ClientParams;
class HttpRequest;
class RsaKey;

// The sealed account-appeal exchange: the client fetches key material from the web service,
// seals the player's account text with it (RSA blocks that carry the XTEA key, and the text under
// XTEA) and receives the address of the appeal page, which it opens in the browser; or one of
// the service's fixed answers.
//
// Main thread only; the requests run on the HTTP runner's threads and are only polled.
class AccountAppealLink {
public:
    enum StateValue : int32_t {
        Idle = 0,
        Running = 1,
        Opened = 2,
        Reload = 3,
        Offline = 4,
        Failed = 5,
        SocialAccount = 6,
        Wrong = 7,
    };

    // What the second sealed block says about this client: the unique id of the "uid" settings
    // store and the client's 30-bit generator.
    struct ClientIdentity {
        std::array<uint8_t, 24> uniqueId {};
        std::function<uint32_t()> nextRandom;
    };

    AccountAppealLink(const ClientParams& params, const RsaKey& key, ClientIdentity identity);
    ~AccountAppealLink();
    AccountAppealLink(const AccountAppealLink&) = delete;
    AccountAppealLink& operator=(const AccountAppealLink&) = delete;

    // The script operation. A new account text starts the exchange; while it runs the answer is
    // true ("run me again next tick"). Once it has ended the answer is false, finalState holds
    // its state, and the link is idle again.
    [[nodiscard]] bool Collect(const String& accountText, int32_t& finalState);
    // The per-tick step while running.
    void Update();

    [[nodiscard]] int32_t State() const { return m_state; }
    void SetTimeoutSeconds(int32_t seconds) { m_timeoutSeconds = seconds; }

    // The payload buffer's size for a text: its code points and the NUL, rounded up to 8.
    [[nodiscard]] static size_t PayloadSize(const String& accountText);

private:
    std::unique_ptr<HttpRequest> Start(const String& url);
    void SendSealedRequest();
    void OnAnswer();

    const ClientParams& m_params;
    const RsaKey& m_key;
    ClientIdentity m_identity;
    String m_account;
    int32_t m_state = Idle;
    uint32_t m_xteaKey[4] = {};
    std::unique_ptr<HttpRequest> m_keyRequest;
    std::unique_ptr<HttpRequest> m_sealedRequest;
    int32_t m_timeoutSeconds = 5;
};

} // namespace hvn
