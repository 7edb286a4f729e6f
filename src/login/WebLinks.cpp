/*
 * Builds web addresses from the client parameters and passes checked ones to an opener outside the
 * program. Host and URL building depend only on the parameters, apart from one environment
 * variable for the local environment. Opening runs each address through IsOpenableUrl first, then
 * calls the replacement opener if one is set, or else starts a desktop program and waits for it.
 * The replacement and the program path are shared between threads under one mutex.
 */
#include "login/WebLinks.h"

#include "login/ClientParams.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program. It is passed on so that the opener inherits the
// client's environment.
extern char** environ;

namespace hvn {

namespace {

// The host parts of the deployment: the host pattern joins a label and the game's name.
constexpr const char* kHostPattern = "%s.%s.com";
// Suffixes of the test environments 1, 2, 3 and 5, appended to the label.
constexpr const char* kEnvironmentSuffixes[] = {"", "-qa", "-rc", "-wip", "", "-dev"};
constexpr int32_t kLocalEnvironmentNumber = 4;
constexpr const char* kLocalWebHost = "localhost";

constexpr const char* kUrlCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789?&=,.%+-_#:/*";

constexpr const char* kDesktopOpener = "/usr/bin/xdg-open";

// Guards both g_opener and g_openerProgram.
std::mutex g_openerMutex;
UrlOpener g_opener;
std::string g_openerProgram;

// Returns the program's exit status, or -1 when it could not be started or waited for, or was
// ended by a signal. The wait also reaps the child, which would otherwise remain as a zombie.
int RunDesktopOpener(const String& url, const std::string& program)
{
    // The opener is started directly, not through a shell: the address is one argument whatever
    // it contains (the character check has already kept quotes and blanks out of it).
    const char* argv[] = {program.empty() ? kDesktopOpener : program.c_str(), url.CStr(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

String WebHost(const ClientParams& params, const char* label)
{
    int32_t environment = params.GetInt(ClientParams::kEnvironment);
    // The local environment returns before any label or game name is used, so the suffix table's
    // entry 4 only keeps the numbering in step.
    if (environment == kLocalEnvironmentNumber) {
        const char* local = std::getenv("KILN_LOCAL_WEB_HOST");
        // A variable that is set but empty counts as unset.
        return String(local && *local ? local : kLocalWebHost);
    }
    String fullLabel(label);
    // The range test keeps an unknown number from indexing past the table. Environment 2, label
    // "www" and short name "abc" give "www-rc.abc.com".
    if (environment >= 1 && environment <= 5)
        fullLabel.AppendCString(kEnvironmentSuffixes[environment]);
    const GameRecord* game = params.Game();
    String host;
    host.Printf(kHostPattern, fullLabel.CStr(), game ? game->shortName : "velmora");
    return host;
}

String BuildWebUrl(const ClientParams& params, const char* label, bool secure)
{
    String optional;
    const String& part = params.GetText(10);
    // The optional part brings its own leading slash, so leaving it out does not produce a double
    // one. Language 3, parameter 7 at 5 and parameter 10 at "x" end the URL with "/l=3/a=5/p=x/".
    if (!part.IsEmpty())
        optional.Printf("/p=%s", part.CStr());
    const LocaleRecord* language = params.Language();
    String url(secure ? "https://" : "http://");
    url.Append(WebHost(params, label));
    url.AppendFormat("/l=%u/a=%u%s/", unsigned(language ? language->id : 0),
                     unsigned(params.GetInt(7)), optional.CStr());
    return url;
}

String ErrorPageUrl(const ClientParams& params, const char* page)
{
    const String& base = params.GetText(40);
    String url;
    // The slash is added here, so parameter 40 is expected without one at its end.
    url.Printf("%s/error_game_%s.ws", base.IsEmpty() ? kDefaultWebBase : base.CStr(), page);
    return url;
}

bool IsOpenableUrl(const String& url)
{
    const char* text = url.CStr();
    size_t length = url.Length();
    bool web = (length >= 7 && std::memcmp(text, "http://", 7) == 0)
            || (length >= 8 && std::memcmp(text, "https://", 8) == 0);
    if (!web)
        return false;
    for (size_t i = 0; i < length; ++i) {
        // strchr also finds the terminator of the character list, so a zero byte inside the URL
        // has to be refused separately.
        if (text[i] == '\0' || std::strchr(kUrlCharacters, text[i]) == nullptr)
            return false;
    }
    return true;
}

bool OpenUrlInBrowser(const String& url)
{
    if (!IsOpenableUrl(url))
        return false;
    UrlOpener opener;
    std::string program;
    {
        // Copies are taken under the lock and used after it is released. An opener may run for
        // long or call SetUrlOpener itself, which would deadlock if the mutex were still held.
        std::lock_guard lock(g_openerMutex);
        opener = g_opener;
        program = g_openerProgram;
    }
    int status = opener ? opener(url) : RunDesktopOpener(url, program);
    return status == 0;
}

void SetUrlOpener(UrlOpener opener)
{
    std::lock_guard lock(g_openerMutex);
    g_opener = std::move(opener);
}

// The path takes effect only while no replacement opener is set, as OpenUrlInBrowser prefers that
// one.
void SetDesktopOpenerProgram(std::string path)
{
    std::lock_guard lock(g_openerMutex);
    g_openerProgram = std::move(path);
}

} // namespace hvn
