#pragma once

#include "core/String.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace hvn {

class HttpRequest;

enum class OAuthRequestKind : int32_t {
    None = 0,
    CheckToken = 1,
    ExchangeToken = 2,
    RefreshToken = 3,
    RevokeToken = 4,
    PlaySession = 5,
};

// How the client introduces itself to the account service.
struct OAuthClientSettings {
    String clientId;
    String clientSecret;
    String scope;
    String redirectTarget;
    String baseUrl;
};

// The single-sign-on record: the account service's tokens, the client's settings for talking to
// it, and the one request of the session that may be in flight. The process has one (Instance);
// tests make their own.
//
// Main thread only; the request runs on the HTTP runner's threads and is only polled here.
class OAuthSession {
public:
    // Result codes besides the play-session answer (0).
    static constexpr int32_t kNoResult = -2;
    static constexpr int32_t kTimedOut = -3;
    static constexpr int32_t kFailed = -1;
    static constexpr int32_t kNoAccessToken = 1401;
    static constexpr int32_t kPlayRefused = 1403;

    // What became of the last revocation: the service confirmed it, or it did not (the tokens are
    // forgotten here either way).
    enum class RevokeOutcome : uint8_t { None, Confirmed, Failed };

    OAuthSession();
    ~OAuthSession();
    OAuthSession(const OAuthSession&) = delete;
    OAuthSession& operator=(const OAuthSession&) = delete;

    [[nodiscard]] static OAuthSession& Instance();

    // Back to the initial record with new client settings: no request, no tokens, no result.
    // A base URL that is not a trusted service address (see IsTrustedServiceUrl) is dropped, so
    // that no token is ever sent to it; every request then fails at once.
    void Rebuild(OAuthClientSettings settings, bool allowLoopbackHttp);

    // https, or http to the loopback host when allowLoopbackHttp (a maintainer's stand-in).
    [[nodiscard]] static bool IsTrustedServiceUrl(const String& url, bool allowLoopbackHttp);

    // Starts a request of the given kind with the form pairs (none: a GET) to base URL + path.
    // The previous request, if any, is waited for and dropped. False (and no request) when the
    // session has no trusted base URL.
    [[nodiscard]] bool StartRequest(OAuthRequestKind kind, const char* path, const String& authorization,
                                    const std::vector<std::pair<const char*, String>>& form);

    // Drops the current request without waiting for it: abort flag, and it is freed when the next
    // one replaces it or the session ends.
    void Cancel();

    OAuthRequestKind pendingKind = OAuthRequestKind::None;
    std::unique_ptr<HttpRequest> request;
    String resultText;
    int32_t resultCode = kNoResult;
    String accessToken;
    String refreshToken;
    // Seconds since the Unix epoch at which the access token expires; 0 = not known.
    uint64_t expiry = 0;
    OAuthClientSettings settings;
    bool playPending = false;
    RevokeOutcome revokeOutcome = RevokeOutcome::None;
    // Seconds a request may take; the service normally answers at once.
    int32_t timeoutSeconds = 10;
    // The certificate authorities for the service's peer check; empty: the system's.
    String caFile;
};

namespace OAuth {

// The game's identifier in the play path.
inline constexpr const char* kGameIdentifier = "vlmr4Kd8Qx2Zt7Jp3Nw6Ha";

// The form body: "&key=value" per pair in order, keys and values percent-encoded so that a value
// holding "&", "=" or a blank stays one value.
[[nodiscard]] String FormBody(const std::vector<std::pair<const char*, String>>& pairs);
// Appends the percent-encoded text (RFC 3986 unreserved characters stay).
void AppendFormEncoded(String& out, const String& text);

// "Basic " + Base64 of "clientId:clientSecret".
[[nodiscard]] String BasicAuthHeader(const OAuthClientSettings& settings);
// The three header lines every request of the session carries.
void AddRequestHeaders(HttpRequest& request, const String& authorization);

// Starts the token check of the access token (kind 1).
void CheckToken(OAuthSession& session);
// Starts a refresh (kind 3); empty tokens or settings go as empty values.
void RefreshToken(OAuthSession& session);
// Revokes the refresh token (kind 4). Always clears the result first; sends nothing without a
// refresh token.
void RevokeToken(OAuthSession& session);
// Asks for a play session (kind 5) when one is pending; without an access token the result is
// 1401 at once.
void RequestPlaySession(OAuthSession& session);
// Starts the exchange of the login server's grant (kind 2).
void ExchangeToken(OAuthSession& session, const String& grantType, const String& token, const String& redirectTarget,
                   const String& signature);

// Completes the finished request of the pending kind (called every tick); nowSeconds is the
// system clock in seconds since the epoch. Nothing happens while the request runs.
void Complete(OAuthSession& session, uint64_t nowSeconds);

// The parts of Complete, for kinds 2 and 3 and for kind 5.
void ParseTokenResponse(OAuthSession& session, uint64_t nowSeconds);
void ParsePlaySessionResponse(OAuthSession& session);

// The system clock in whole seconds since the Unix epoch.
[[nodiscard]] uint64_t NowSeconds();

} // namespace OAuth

} // namespace hvn
