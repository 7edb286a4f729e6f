/*
 * Runs the browser sign-in as a small state machine that Update drives once per tick. Initiate
 * requests the two codes; their answer opens the provider page and starts the first poll, and each
 * 202 answer starts another. One request exists at a time, and m_state says which handler gets its
 * answer. Success, failure and Cancel all end in Idle, so callers tell them apart by the result
 * code.
 */
#include "login/PollingLogin.h"

#include "login/OAuthSession.h"
#include "login/WebLinks.h"
#include "net/HttpRequest.h"

#include <json/json.h>

#include <cstring>
#include <string>

namespace hvn {

namespace {

// Gives an empty string alike for a missing body, invalid JSON, a root that is not an object and a
// member that is absent or not a string.
String JsonMember(const HttpRequest& request, const char* name)
{
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char* begin = reinterpret_cast<const char*>(request.body.Data());
    std::string errors;
    if (begin == nullptr || !reader->parse(begin, begin + request.body.Size(), &root, &errors) || !root.isObject())
        return String();
    const Json::Value& member = root[name];
    return member.isString() ? String(member.asCString()) : String();
}

void Wipe(String& secret)
{
    if (char* bytes = secret.Data())
        std::memset(bytes, 0, secret.Length());
    secret = String();
}

} // namespace

PollingLogin::PollingLogin() = default;

PollingLogin::~PollingLogin()
{
    Wipe(m_token);
    if (m_request)
        m_request->Reset();
}

void PollingLogin::Configure(const String& baseUrl, const String& languageCode, const String& caFile)
{
    m_baseUrl = baseUrl;
    m_languageCode = languageCode;
    m_caFile = caFile;
}

void PollingLogin::StartRequest(const String& url)
{
    // The old request is reset before the assignment below destroys it, so a new start always
    // replaces whatever was there.
    if (m_request)
        m_request->Reset();
    m_request = std::make_unique<HttpRequest>();
    m_request->Init(0);
    m_request->timeout = m_timeoutSeconds;
    m_request->caFile = m_caFile;
    m_request->AddHeader("Content-Type", "application/x-www-form-urlencoded");
    m_request->AddHeader("Accept", "application/json");
    // Without a trusted base the URL is empty, which the runner fails at once.
    m_request->StartAsync(m_baseUrl.IsEmpty() ? String() : url, String());
}

void PollingLogin::Initiate()
{
    String url(m_baseUrl);
    url.AppendCString("/pts/v1/initiate/");
    StartRequest(url);
    m_state = Initiating;
}

void PollingLogin::Poll()
{
    String url(m_baseUrl);
    url.AppendCString("/pts/v1/poll/");
    // The code comes from the service's answer: escaped, so that it stays one path segment.
    OAuth::AppendFormEncoded(url, m_pollingCode);
    StartRequest(url);
    m_state = Polling;
}

void PollingLogin::Update(uint64_t nowMs)
{
    if (!m_request || !m_request->Finished())
        return;
    // A finished poll answer is held until the interval has passed since the last 202. With that
    // at 10000 ms, an answer arriving at 10100 is handled at the first tick from 12000 on. This
    // applies to a token or an error as well.
    if (m_state == Initiating)
        OnInitiateResult();
    else if (m_state == Polling && nowMs >= m_lastPollTime + kPollIntervalMs)
        OnPollResult(nowMs);
}

void PollingLogin::ClearCodes()
{
    m_loginCode.Clear();
    m_pollingCode.Clear();
    Wipe(m_token);
}

void PollingLogin::OnInitiateResult()
{
    if (m_request->httpStatus != 200) {
        ClearCodes();
        m_resultCode = kFailed;
        m_state = Idle;
        m_request->Abort();
        return;
    }
    m_loginCode = JsonMember(*m_request, "loginCode");
    m_pollingCode = JsonMember(*m_request, "pollingCode");
    String url(m_baseUrl);
    if (m_provider == kProviderGoogle)
        url.AppendCString("google/v1/social/login/");
    else if (m_provider == kProviderApple)
        url.AppendCString("apple/v1/social/login/");
    url.Append(m_languageCode);
    url.AppendCString("?loginCode=");
    OAuth::AppendFormEncoded(url, m_loginCode);
    // The player may also open the page by hand; polling goes on whatever the opener says.
    (void)OpenUrlInBrowser(url);
    // Poll replaces the request and sets the state to Polling, so Idle lasts only within this
    // call.
    m_state = Idle;
    m_request->Abort();
    Poll();
}

void PollingLogin::OnPollResult(uint64_t nowMs)
{
    int64_t status = m_request->httpStatus;
    if (status == 200) {
        m_token = JsonMember(*m_request, "otlToken");
        m_resultCode = kTokenReceived;
        m_state = Idle;
        m_request->Abort();
        return;
    }
    if (status == 202) {
        // The interval counts from when this answer is handled. The next poll goes out at once,
        // and Update delays reading its answer, not sending it.
        m_lastPollTime = nowMs;
        m_state = Idle;
        m_request->Abort();
        Poll();
        return;
    }
    // HTTP 401 becomes 1404, 403 becomes 1401, and any other status, such as 500, becomes 1403.
    m_resultCode = status == 401 ? kUnauthorized : status == 403 ? kForbidden : kFailed;
    ClearCodes();
    m_state = Idle;
    m_request->Abort();
}

void PollingLogin::Cancel()
{
    Wipe(m_token);
    m_resultCode = kNoResult;
    // In Idle, Update ignores the request even once it finishes, so a late answer cannot set a
    // token or a result.
    m_state = Idle;
    if (m_request)
        m_request->Abort();
}

bool PollingLogin::RequestFinished() const
{
    // Also true while Update holds a poll answer back for the interval, so it does not mean that
    // the sign-in is over.
    return !m_request || m_request->Finished();
}

String PollingLogin::TakeToken()
{
    String token = std::move(m_token);
    // Emptied explicitly instead of relying on what the move leaves behind; a second call then
    // returns an empty token.
    m_token = String();
    m_resultCode = kNoResult;
    return token;
}

} // namespace hvn
