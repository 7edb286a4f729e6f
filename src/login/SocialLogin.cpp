/*
 * Exchanges a platform session ticket for an authorization code with one HTTP POST of JSON, polled
 * from Update. A requested start waits until the ticket is ready, then Start builds and sends the
 * body, and ParseResponse turns the finished request's status into a final state. The state value
 * is the only signal to the owner, who then collects the code with TakeCode. m_platform is
 * borrowed and is read again on each tick, so it must stay alive while it is set.
 */
#include "login/SocialLogin.h"

#include "login/PlatformSession.h"
#include "login/WebLinks.h"
#include "net/HttpRequest.h"

#include <json/json.h>

#include <cstring>
#include <string>

namespace hvn {

namespace {

// Gives a null value for a missing body or one that does not parse, which Member then treats like
// an absent field.
Json::Value ParseBody(const HttpRequest& request)
{
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char* begin = reinterpret_cast<const char*>(request.body.Data());
    std::string errors;
    if (begin == nullptr || !reader->parse(begin, begin + request.body.Size(), &root, &errors))
        return Json::Value();
    return root;
}

String Member(const Json::Value& root, const char* name)
{
    // The object test comes first because JsonCpp does not allow lookup by name on an array, a
    // string or a number. A field of another type counts as absent: {"code": 7} gives an empty
    // string.
    if (!root.isObject() || !root[name].isString())
        return String();
    return String(root[name].asCString());
}

} // namespace

SocialLogin::SocialLogin() = default;

SocialLogin::~SocialLogin()
{
    if (char* bytes = m_code.Data())
        std::memset(bytes, 0, m_code.Length());
    if (m_request)
        m_request->Reset();
}

void SocialLogin::Configure(const String& webDomain, const String& languageCode, const String& caFile)
{
    // The path is joined straight after the base, so the base ends with the host's "/".
    m_baseUrl.Clear();
    if (!webDomain.IsEmpty())
        m_baseUrl.Printf("https://%s.%s/", kHostLabel, webDomain.CStr());
    m_languageCode = languageCode;
    m_caFile = caFile;
}

void SocialLogin::Update()
{
    switch (m_state) {
    case StartRequested:
        // A new start goes back to the Check hint, so a hint set before this tick is lost. Another
        // hint has to be set after it and before Start builds the body.
        m_accountHint = Check;
        m_state = WaitingForTicket;
        return;
    case WaitingForTicket:
        // With no platform, no ticket or a status other than these two, the state stays as it is;
        // nothing here limits the wait.
        if (m_platform && m_platform->ticket) {
            if (m_platform->ticket->status == PlatformSession::Ready)
                Start();
            else if (m_platform->ticket->status == PlatformSession::Unavailable)
                m_state = NoTicket;
        }
        return;
    case Running:
        if (m_request && m_request->Finished())
            ParseResponse();
        return;
    default:
        return;
    }
}

String SocialLogin::BuildBody() const
{
    static constexpr const char* kHints[] = { "CHECK", "NEW", "EXISTING" };
    Json::Value document(Json::objectValue);
    document["socialProvider"] = "steam";
    // The range test guards the table: hint 2 gives "EXISTING", while 3 or -1 gives an empty
    // string.
    document["accountHint"] = m_accountHint >= 0 && m_accountHint <= 2 ? kHints[m_accountHint] : "";
    Json::Value parameters(Json::objectValue);
    bool haveTicket = m_platform && m_platform->ticket;
    parameters["sessionTicket"] = haveTicket ? m_platform->ticket->text.CStr() : "";
    parameters["appId"] = m_platform ? m_platform->appId : 0;
    parameters["clientLanguageCode"] = m_languageCode.CStr();
    // The assignment copies, so the parameters have to be complete before this line.
    document["parameters"] = parameters;

    Json::StreamWriterBuilder writer;
    writer["commentStyle"] = "All";
    writer["indentation"] = "\t";
    writer["enableYAMLCompatibility"] = false;
    writer["dropNullPlaceholders"] = false;
    writer["useSpecialFloats"] = false;
    writer["precision"] = 17;
    writer["precisionType"] = "significant";
    std::string text = Json::writeString(writer, document);
    return String(text.data(), text.data() + text.size());
}

// A request left from an earlier start is reset before it is replaced. The ticket text and the
// hint go into the body here, so later changes do not affect a running request.
void SocialLogin::Start()
{
    if (m_request)
        m_request->Reset();
    m_request = std::make_unique<HttpRequest>();
    m_request->Init(0);
    m_request->timeout = m_timeoutSeconds;
    m_request->caFile = m_caFile;
    // With redirects left unfollowed, a 302 comes back as the final status and ParseResponse can
    // hand its address to the browser.
    if (m_accountHint == Existing)
        m_request->followRedirects = false;
    m_request->AddHeader("Content-Type", "application/json");
    m_request->AddHeader("Accept", "application/json");
    String url;
    // An empty base leaves the address empty, and the request is still started, so the outcome
    // arrives through ParseResponse like any other.
    if (!m_baseUrl.IsEmpty()) {
        url = m_baseUrl;
        url.AppendCString("v1/social/auth");
    }
    m_request->StartAsync(url, BuildBody());
    m_state = Running;
}

// Needs an existing, finished request, which Update checks before the call. Each path sets a final
// state, so a response is parsed once.
void SocialLogin::ParseResponse()
{
    HttpRequest& request = *m_request;
    switch (request.httpStatus) {
    case 200:
        m_code = Member(ParseBody(request), "authCode");
        m_state = CodeReceived;
        return;
    case 302:
        (void)OpenUrlInBrowser(request.redirectUrl);
        // The state is the same whether or not the browser could be opened.
        m_state = Redirected;
        return;
    case 422: {
        // A body without a readable code gives an empty string, which matches none of the names
        // and ends as Refused.
        String code = Member(ParseBody(request), "code");
        if (code.EqualsCString("SOCIAL_CHALLENGE_ERROR") || code.EqualsCString("SOCIAL_ACCOUNT_NOT_LINKED"))
            m_state = NotLinked;
        else if (code.EqualsCString("SOCIAL_PROVIDER_NOT_SUPPORTED"))
            m_state = ProviderNotSupported;
        else
            m_state = Refused;
        return;
    }
    case 500:
        m_state = ServerError;
        return;
    default:
        m_state = OtherFailure;
        return;
    }
}

// The state is left at CodeReceived, so the caller has to move it on; a second call returns an
// empty string.
String SocialLogin::TakeCode()
{
    String code = std::move(m_code);
    // A moved-from string is not relied on to be empty, so it is replaced explicitly.
    m_code = String();
    if (m_request)
        m_request->Abort();
    return code;
}

} // namespace hvn
