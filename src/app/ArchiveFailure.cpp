/*
 * Turns the attempt number and failure code of the archive connection into one ArchiveFailure
 * value, then maps that value to an error page, a loading screen code or a line of text.
 * ClassifyArchiveFailure makes the decision; the other three functions are plain lookups on its
 * result and share no state, so they can be called in any order.
 */
#include "app/ArchiveFailure.h"

#include "app/LoadingScreen.h"

namespace hvn {

namespace {

constexpr int32_t kCodeOutOfDate = 6;
constexpr int32_t kCodeServerFull = 7;
constexpr int32_t kCodeServerFullAlternate = 26;
constexpr int32_t kCodeSessionExpired = 48;
// Fewer failed attempts than this are retried silently.
constexpr int32_t kAttemptsBeforeReport = 4;

} // namespace

ArchiveFailure ClassifyArchiveFailure(int32_t attempts, int32_t code)
{
    // With attempts at 0, codes 6 and 48 fall through to the threshold below and give None.
    if (attempts != 0 && code == kCodeOutOfDate)
        return ArchiveFailure::OutOfDate;
    if (attempts != 0 && code == kCodeSessionExpired)
        return ArchiveFailure::SessionExpired;
    // Has to stay below the two checks above: code 6 at attempt 1 is already OutOfDate, while code
    // 7 at attempt 3 ends here as None and becomes ServerFull at attempt 4.
    if (attempts < kAttemptsBeforeReport)
        return ArchiveFailure::None;
    if (code == kCodeServerFull || code == kCodeServerFullAlternate)
        return ArchiveFailure::ServerFull;
    // Code 0 is no failure however high the attempt number is.
    return code == 0 ? ArchiveFailure::None : ArchiveFailure::ConnectionFailed;
}

const char* ArchiveFailurePage(ArchiveFailure failure)
{
    switch (failure) {
    case ArchiveFailure::OutOfDate: return "quillconnect_outofdate";
    case ArchiveFailure::SessionExpired: return "sessionexpired";
    case ArchiveFailure::ServerFull: return "quillconnect_full";
    case ArchiveFailure::ConnectionFailed: return "quillconnect";
    case ArchiveFailure::None: break;
    }
    return "";
}

int32_t ArchiveFailureLoadingError(ArchiveFailure failure)
{
    switch (failure) {
    case ArchiveFailure::OutOfDate: return LoadingScreen::kOutOfDate;
    case ArchiveFailure::SessionExpired:
    // An expired session and a full server give the same code, so a caller cannot tell them apart
    // from this result.
    case ArchiveFailure::ServerFull: return LoadingScreen::kServerFull;
    case ArchiveFailure::ConnectionFailed: return LoadingScreen::kConnectionFailed;
    case ArchiveFailure::None: break;
    }
    return LoadingScreen::kNoError;
}

const char* ArchiveFailureMessage(ArchiveFailure failure)
{
    switch (failure) {
    case ArchiveFailure::None: return "";
    case ArchiveFailure::OutOfDate: return "This client is out of date: the archive server asks for a newer build";
    case ArchiveFailure::SessionExpired: return "The session has expired: the archive server refused it";
    case ArchiveFailure::ServerFull: return "The archive server is full; trying again";
    case ArchiveFailure::ConnectionFailed: return "Cannot reach the archive server, or it sends data that fails its checks; trying again";
    }
    return "";
}

} // namespace hvn
