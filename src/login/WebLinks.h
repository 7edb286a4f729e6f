#pragma once

#include "core/String.h"

#include <functional>
#include <string>

namespace hvn {

class ClientParams;

// Web addresses of the game's web services and the hand-over of a page to the desktop browser.
// Main thread only, except OpenUrlInBrowser (any thread; it blocks until the opener returns).

// The web host of a service label for the parameters' environment and game: live and unknown
// environments use the label as it is, the test environments append their suffix, and the local
// environment uses the local web host ("localhost", or the maintainer's KILN_LOCAL_WEB_HOST).
[[nodiscard]] String WebHost(const ClientParams& params, const char* label);

// "http(s)://<host>/l=<language id>/a=<parameter 7>[/p=<parameter 10>]/".
[[nodiscard]] String BuildWebUrl(const ClientParams& params, const char* label, bool secure);

// The base of the game's web service for error pages when client parameter 40 is empty.
inline constexpr const char* kDefaultWebBase = "https://www.velmora.com";

// The address of an error page: "<base>/error_game_<page>.ws" with parameter 40 as the base.
[[nodiscard]] String ErrorPageUrl(const ClientParams& params, const char* page);

// True when the URL is http or https and made only of the characters a web address needs, so
// that it reaches the opener as one word.
[[nodiscard]] bool IsOpenableUrl(const String& url);

// Opens the URL with the desktop's opener ("/usr/bin/xdg-open"); false when the URL is refused
// or the opener did not end with status 0.
bool OpenUrlInBrowser(const String& url);

// Replaces the desktop opener (tests record the URLs instead); an empty callable restores it.
// The callable answers the opener's exit status.
using UrlOpener = std::function<int(const String& url)>;
void SetUrlOpener(UrlOpener opener);

// The program the desktop opener runs instead of xdg-open (tests give a stub that records its
// arguments); an empty path restores xdg-open. It is started the same way, with an argument vector.
void SetDesktopOpenerProgram(std::string path);

} // namespace hvn
