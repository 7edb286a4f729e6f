/*
 * Runs the single sign-on's web requests to the account service, one at a time, and keeps the
 * tokens and results they bring. A function of the OAuth namespace starts a request through
 * StartRequest, which notes its kind; the owner then calls Complete repeatedly, and once the
 * request has finished Complete reads the answer by that kind. An answer can start the next
 * request: a token check leads to a refresh or to the play session, and a refresh leads to the
 * play session. Outcomes are left in the session's result and revoke fields for the caller to
 * read.
 */
#include "login/OAuthSession.h"

#include "core/Base64.h"
#include "core/ReportHook.h"
#include "core/TextEncoding.h"
#include "net/HttpRequest.h"

#include <json/json.h>

#include <cstring>
#include <ctime>
#include <sstream>
#include <string>

namespace hvn {

namespace {

constexpr const char* kCheckTokenPath = "rampart/oauth/check_token";
constexpr const char* kTokenPath = "rampart/oauth/token";
constexpr const char* kRevokePath = "/rampart/oauth/revoke";

bool StartsWith(const String& text, const char* prefix)
{
    size_t n = std::strlen(prefix);
    return text.Length() >= n && std::memcmp(text.CStr(), prefix, n) == 0;
}

// The JSON body of a finished request; null on anything that does not parse.
Json::Value ParseJsonBody(const HttpRequest& request)
{
    Json::Value root;
    Json::CharReaderBuilder builder;
    // newCharReader hands over ownership, so the unique_ptr frees the reader on both returns.
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char* begin = reinterpret_cast<const char*>(request.body.Data());
    std::string errors;
    if (begin == nullptr || !reader->parse(begin, begin + request.body.Size(), &root, &errors))
        return Json::Value();
    return root;
}

// A member as text; missing or of another kind: empty.
String MemberText(const Json::Value& root, const char* name)
{
    // JsonCpp's lookup by name fails on arrays, numbers and strings, so a body that is valid JSON
    // but no object is turned away first.
    if (!root.isObject())
        return String();
    const Json::Value& member = root[name];
    if (!member.isString())
        return String();
    return String(member.asCString());
}

// Missing or non-numeric members count as 0; a number sent in quotes, such as "3600", is text and
// gives 0 too.
int64_t MemberInteger(const Json::Value& root, const char* name)
{
    if (!root.isObject())
        return 0;
    const Json::Value& member = root[name];
    return member.isNumeric() ? member.asInt64() : 0;
}

void Forget(String& secret)
{
    // Wiped before release, so that the heap block does not keep the token after it is dropped.
    if (char* bytes = secret.Data())
        std::memset(bytes, 0, secret.Length());
    secret = String();
}

} // namespace

OAuthSession::OAuthSession() = default;

OAuthSession::~OAuthSession()
{
    Forget(accessToken);
    Forget(refreshToken);
    Forget(resultText);
    if (request)
        request->Reset();
}

OAuthSession& OAuthSession::Instance()
{
    static OAuthSession session;
    return session;
}

bool OAuthSession::IsTrustedServiceUrl(const String& url, bool allowLoopbackHttp)
{
    if (StartsWith(url, "https://") && url.Length() > 8)
        return true;
    if (!allowLoopbackHttp)
        return false;
    // The host must end right after the loopback name: "http://127.0.0.1.example.com" is not it.
    for (const char* host : { "http://127.0.0.1", "http://localhost", "http://[::1]" }) {
        if (StartsWith(url, host)) {
            char next = url.CStr()[std::strlen(host)];
            if (next == '\0' || next == ':' || next == '/')
                return true;
        }
    }
    return false;
}

// Puts the record back to its starting state under new settings. The timeout and the certificate
// file are not touched.
void OAuthSession::Rebuild(OAuthClientSettings newSettings, bool allowLoopbackHttp)
{
    // The running request goes first, as its answer would belong to the old settings.
    if (request) {
        request->Reset();
        request.reset();
    }
    pendingKind = OAuthRequestKind::None;
    Forget(resultText);
    resultCode = kNoResult;
    Forget(accessToken);
    Forget(refreshToken);
    expiry = 0;
    playPending = false;
    revokeOutcome = RevokeOutcome::None;
    settings = std::move(newSettings);
    // A refused address is cleared below, which makes StartRequest return false from then on. An
    // address that was empty to begin with is not reported.
    if (!settings.baseUrl.IsEmpty() && !IsTrustedServiceUrl(settings.baseUrl, allowLoopbackHttp)) {
        Report(nullptr, __FILE__, __LINE__,
               "web login: the account service address is not an https address; single sign-on is off");
        settings.baseUrl.Clear();
    }
}

// Returns whether a request was started, not whether it worked; the answer is picked up by
// Complete. False means there is no service address, and each caller records that failure in its
// own field.
bool OAuthSession::StartRequest(OAuthRequestKind kind, const char* path, const String& authorization,
                                const std::vector<std::pair<const char*, String>>& form)
{
    // There is only one request slot, so a new request drops the earlier one along with its
    // answer.
    if (request) {
        request->Reset();
        request.reset();
    }
    if (settings.baseUrl.IsEmpty())
        return false;
    request = std::make_unique<HttpRequest>();
    request->Init(0);
    request->timeout = timeoutSeconds;
    request->caFile = caFile;
    OAuth::AddRequestHeaders(*request, authorization);
    String url(settings.baseUrl);
    url.AppendCString(path);
    request->StartAsync(url, OAuth::FormBody(form));
    pendingKind = kind;
    return true;
}

// Clearing the kind makes Complete ignore the aborted request, whose object stays until the next
// StartRequest or Rebuild. The tokens are kept.
void OAuthSession::Cancel()
{
    Forget(resultText);
    resultCode = kNoResult;
    pendingKind = OAuthRequestKind::None;
    if (request)
        request->Abort();
}

namespace OAuth {

// Works byte by byte, so a UTF-8 character of two bytes becomes two escapes. A space becomes %20,
// not a plus sign.
void AppendFormEncoded(String& out, const String& text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < text.Length(); ++i) {
        // Made unsigned because char may be signed: a negative value would index outside kHex.
        auto byte = uint8_t(text.CStr()[i]);
        bool keep = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
                 || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (keep) {
            out.PushBack(char(byte));
        } else {
            // For a slash, 0x2F, the high half gives 2 and the low half 15, which is F: %2F.
            char escape[3] = { '%', kHex[byte >> 4], kHex[byte & 15] };
            out.Append(escape, escape + 3);
        }
    }
}

// Each pair starts with an ampersand, the first one too: token with the value "a b" gives
// "&token=a%20b". No pairs give an empty body.
String FormBody(const std::vector<std::pair<const char*, String>>& pairs)
{
    String body;
    for (const auto& [key, value] : pairs) {
        body.PushBack('&');
        AppendFormEncoded(body, String(key));
        body.PushBack('=');
        AppendFormEncoded(body, value);
    }
    return body;
}

// Joins id and secret with a colon and encodes them in Base64: id "a" and secret "b" give "Basic
// YTpi". The joined clear text is wiped once encoded.
String BasicAuthHeader(const OAuthClientSettings& settings)
{
    String credentials;
    credentials.Printf("%s:%s", settings.clientId.CStr(), settings.clientSecret.CStr());
    String header("Basic ");
    Base64Encode(header, credentials.CStr(), credentials.Length(), Base64Codec::Instance().StandardAlphabet());
    Forget(credentials);
    return header;
}

void AddRequestHeaders(HttpRequest& request, const String& authorization)
{
    request.AddHeader("Authorization", authorization.CStr());
    request.AddHeader("Content-Type", "application/x-www-form-urlencoded");
    request.AddHeader("Accept", "application/json");
}

// Asks when the access token expires. Complete then goes on by itself to a refresh or the play
// session, so a caller that wants a play session must have set playPending by then.
void CheckToken(OAuthSession& session)
{
    if (!session.StartRequest(OAuthRequestKind::CheckToken, kCheckTokenPath, BasicAuthHeader(session.settings),
                              { { "token", session.accessToken } })) {
        session.resultCode = OAuthSession::kFailed;
    }
}

// Trades the refresh token for new tokens, which ParseTokenResponse stores.
void RefreshToken(OAuthSession& session)
{
    if (!session.StartRequest(OAuthRequestKind::RefreshToken, kTokenPath, BasicAuthHeader(session.settings),
                              { { "refresh_token", session.refreshToken },
                                { "scope", session.settings.scope },
                                { "redirTo", session.settings.redirectTarget },
                                { "grant_type", String("refresh_token") } })) {
        session.resultCode = OAuthSession::kFailed;
    }
}

// Clears the last result even when there is nothing to revoke. With a refresh token present it
// takes the request slot from whatever was running; the tokens stay in the record until Complete
// handles the answer.
void RevokeToken(OAuthSession& session)
{
    Forget(session.resultText);
    session.resultCode = OAuthSession::kNoResult;
    // The refresh token is the one revoked, so it is the one that must be there.
    if (session.refreshToken.IsEmpty())
        return;
    if (!session.StartRequest(OAuthRequestKind::RevokeToken, kRevokePath, BasicAuthHeader(session.settings),
                              { { "token", session.refreshToken }, { "token_type_hint", String("refresh_token") } })) {
        session.revokeOutcome = OAuthSession::RevokeOutcome::Failed;
    }
}

// Called at the end of a check and of a refresh; without playPending the chain simply stops there.
void RequestPlaySession(OAuthSession& session)
{
    if (!session.playPending)
        return;
    // Cleared before the request starts, so one setting of the flag leads to at most one play
    // request.
    session.playPending = false;
    // Reached, for instance, after a refused refresh, because ParseTokenResponse has dropped both
    // tokens by then.
    if (session.accessToken.IsEmpty()) {
        Forget(session.resultText);
        session.resultCode = OAuthSession::kNoAccessToken;
        return;
    }
    String path;
    path.Printf("/public/v1/games/%s/play", kGameIdentifier);
    String bearer("Bearer ");
    bearer.Append(session.accessToken);
    // This request is authorized by the access token itself, not by the client's id and secret,
    // and its form is empty.
    if (!session.StartRequest(OAuthRequestKind::PlaySession, path.CStr(), bearer, {}))
        session.resultCode = OAuthSession::kFailed;
    Forget(bearer);
}

// Trades a token from another sign-in for the service's own tokens. Its answer is stored like a
// refresh, but no play session follows.
void ExchangeToken(OAuthSession& session, const String& grantType, const String& token, const String& redirectTarget,
                   const String& signature)
{
    if (!session.StartRequest(OAuthRequestKind::ExchangeToken, kTokenPath, BasicAuthHeader(session.settings),
                              { { "grant_type", grantType },
                                { "token", token },
                                { "redirTo", redirectTarget },
                                { "sig", signature } })) {
        session.resultCode = OAuthSession::kFailed;
    }
}

// Needs a request in the session, since it is dereferenced unchecked; Complete makes sure of that.
// Success stores new tokens, a timeout sets only the result and keeps the old tokens, and other
// failures drop them.
void ParseTokenResponse(OAuthSession& session, uint64_t nowSeconds)
{
    HttpRequest& request = *session.request;
    if (request.httpStatus == 200) {
        Json::Value root = ParseJsonBody(request);
        session.accessToken = MemberText(root, "access_token");
        session.refreshToken = MemberText(root, "refresh_token");
        // expires_in is a duration, so it is added to the clock: 3600 at time 1000 gives 4600. A
        // body that does not parse leaves both tokens empty and the expiry at the present time.
        session.expiry = nowSeconds + uint64_t(MemberInteger(root, "expires_in"));
    } else if (request.httpStatus != 400 && request.timedOut) {
        Forget(session.resultText);
        session.resultCode = OAuthSession::kTimedOut;
    } else {
        session.expiry = 0;
        Forget(session.accessToken);
        Forget(session.refreshToken);
    }
    // The local reference points into session.request and dangles once that is reset, so the
    // cleanup comes last.
    request.Reset();
    session.request.reset();
    session.pendingKind = OAuthRequestKind::None;
}

// On success the whole body, converted to UTF-8, becomes the result text with code 0.
void ParsePlaySessionResponse(OAuthSession& session)
{
    HttpRequest& request = *session.request;
    int64_t status = request.httpStatus;
    if (status == 200) {
        // Zero bytes are dropped before the conversion.
        std::string bytes;
        const char* body = reinterpret_cast<const char*>(request.body.Data());
        for (size_t i = 0; body != nullptr && i < request.body.Size(); ++i) {
            if (body[i] != '\0')
                bytes.push_back(body[i]);
        }
        Cp1252ToUtf8(bytes.data(), bytes.size(), session.resultText);
        // The temporary copy holds the same text as the result, so it is wiped before the string
        // releases it.
        std::memset(bytes.data(), 0, bytes.size());
        session.resultCode = 0;
    } else {
        // The status is looked at before the timeout flag. A 401 gets the same code as having no
        // access token.
        if (status == 401)
            session.resultCode = OAuthSession::kNoAccessToken;
        else if (status == 404 || status == 502)
            session.resultCode = OAuthSession::kPlayRefused;
        else
            session.resultCode = request.timedOut ? OAuthSession::kTimedOut : OAuthSession::kFailed;
        Forget(session.resultText);
    }
    request.Reset();
    session.request.reset();
    session.pendingKind = OAuthRequestKind::None;
}

// Meant to be called again and again: it returns at once while nothing is pending or the request
// still runs. The clock is passed in, so the expiry decisions depend only on nowSeconds.
void Complete(OAuthSession& session, uint64_t nowSeconds)
{
    if (session.pendingKind == OAuthRequestKind::None || !session.request || !session.request->Finished())
        return;
    switch (session.pendingKind) {
    case OAuthRequestKind::CheckToken: {
        HttpRequest& request = *session.request;
        session.pendingKind = OAuthRequestKind::None;
        if (request.httpStatus == 200) {
            // Here exp is a point in time, unlike expires_in in a token response, and is stored
            // without adding the clock. Missing or negative values become 0, which leads to a
            // refresh.
            int64_t expiry = MemberInteger(ParseJsonBody(request), "exp");
            session.expiry = expiry > 0 ? uint64_t(expiry) : 0;
        } else if (request.httpStatus != 400 && request.timedOut) {
            Forget(session.resultText);
            session.resultCode = OAuthSession::kTimedOut;
        } else {
            // A refused check marks the token as expiring now, which the margin below turns into a
            // refresh.
            session.expiry = nowSeconds;
        }
        request.Reset();
        session.request.reset();
        // A timed-out check has its final result; anything else goes on with the token.
        if (session.resultCode == OAuthSession::kTimedOut)
            return;
        // The token must last at least another minute: at time 1000 an expiry of 1059 is
        // refreshed, while 1060 goes straight to the play session.
        if (session.expiry < nowSeconds + 60)
            RefreshToken(session);
        else
            RequestPlaySession(session);
        return;
    }
    case OAuthRequestKind::ExchangeToken:
        ParseTokenResponse(session, nowSeconds);
        return;
    case OAuthRequestKind::RefreshToken:
        ParseTokenResponse(session, nowSeconds);
        if (session.pendingKind == OAuthRequestKind::None)
            RequestPlaySession(session);
        return;
    case OAuthRequestKind::RevokeToken: {
        HttpRequest& request = *session.request;
        // Both are required: the transfer must have succeeded and the service must have answered
        // 200.
        bool confirmed = request.State() == HttpState::Succeeded && request.httpStatus == 200;
        session.revokeOutcome = confirmed ? OAuthSession::RevokeOutcome::Confirmed : OAuthSession::RevokeOutcome::Failed;
        if (!confirmed) {
            // Written before the request is reset, since the description is taken from it.
            Report(nullptr, __FILE__, __LINE__, "web login: the account service did not confirm the sign-out (%s)",
                   HttpRunner::DescribeFailure(request).CStr());
        }
        // The local tokens go whether or not the service confirmed, so a failed revocation still
        // signs this client out.
        session.expiry = 0;
        Forget(session.accessToken);
        Forget(session.refreshToken);
        request.Reset();
        session.request.reset();
        session.pendingKind = OAuthRequestKind::None;
        return;
    }
    case OAuthRequestKind::PlaySession:
        ParsePlaySessionResponse(session);
        return;
    case OAuthRequestKind::None:
        return;
    }
}

// std::time returns -1 on failure; converted directly that would be a huge unsigned time, so it
// becomes 0.
uint64_t NowSeconds()
{
    std::time_t now = std::time(nullptr);
    return now > 0 ? uint64_t(now) : 0;
}

} // namespace OAuth

} // namespace hvn
