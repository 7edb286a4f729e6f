#include "app/ArchiveFailure.h"

#include "app/LoadingScreen.h"

namespace hvn {

namespace {

constexpr int32_t CodeOutOfDate = 6;
constexpr int32_t CodeServerFull = 7;
constexpr int32_t CodeServerFullAlternate = 26;
constexpr int32_t CodeSessionExpired = 48;
// Fewer failed attempts than this are retried silently.
constexpr int32_t AttemptsBeforeReport = 4;

} // namespace

ArchiveFailure ClassifyArchiveFailure(int32_t attempts, int32_t code)
{
    if (attempts != 0 && code == CodeOutOfDate)
        return ArchiveFailure::OutOfDate;
    if (attempts != 0 && code == CodeSessionExpired)
        return ArchiveFailure::SessionExpired;
    if (attempts < AttemptsBeforeReport)
        return ArchiveFailure::None;
    if (code == CodeServerFull || code == CodeServerFullAlternate)
        return ArchiveFailure::ServerFull;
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
    case ArchiveFailure::ServerFull: return LoadingScreen::kServerFull;
    case ArchiveFailure::ConnectionFailed: return LoadingScreen::kConnectionFailed;
    case ArchiveFailure::None: break;
    }
    return LoadingScreen::kNoError;
}

} // namespace hvn
