/*
 * Sends pairs of attempt count and status code through the classifier, then hands the resulting
 * kind to the page and loading error lookups, so each row checks the whole chain.
 */
#include "app/ArchiveFailure.h"
#include "app/LoadingScreen.h"

#include <gtest/gtest.h>

#include <string>

using namespace hvn;

TEST(ArchiveFailure, StatusDecidesKindPageAndLoadingError)
{
    struct Case {
        int32_t attempts;
        int32_t code;
        ArchiveFailure kind;
        const char* page;
        int32_t loadingError;
    };
    // The code alone does not decide: 6 is no failure at 0 attempts but OutOfDate at 1, and -1
    // turns from None into ConnectionFailed between 3 and 4 attempts. SessionExpired has its own
    // page but shares kServerFull with ServerFull.
    const Case cases[] = {
        // attempts code  kind                              page                      loading error
        { 0, 0,   ArchiveFailure::None,             "",                       LoadingScreen::kNoError },
        { 1, 6,   ArchiveFailure::OutOfDate,        "quillconnect_outofdate", LoadingScreen::kOutOfDate },
        { 0, 6,   ArchiveFailure::None,             "",                       LoadingScreen::kNoError },
        { 2, 48,  ArchiveFailure::SessionExpired,   "sessionexpired",         LoadingScreen::kServerFull },
        { 1, 7,   ArchiveFailure::None,             "",                       LoadingScreen::kNoError },
        { 3, -1,  ArchiveFailure::None,             "",                       LoadingScreen::kNoError },
        { 4, 7,   ArchiveFailure::ServerFull,       "quillconnect_full",      LoadingScreen::kServerFull },
        { 5, 26,  ArchiveFailure::ServerFull,       "quillconnect_full",      LoadingScreen::kServerFull },
        { 4, -1,  ArchiveFailure::ConnectionFailed, "quillconnect",           LoadingScreen::kConnectionFailed },
        { 9, 37,  ArchiveFailure::ConnectionFailed, "quillconnect",           LoadingScreen::kConnectionFailed },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.attempts) + " attempts, code " + std::to_string(c.code));
        ArchiveFailure kind = ClassifyArchiveFailure(c.attempts, c.code);
        EXPECT_EQ(kind, c.kind);
        // The text is compared, not the pointer, and a null page would not match "", so None must
        // give an empty string.
        EXPECT_STREQ(ArchiveFailurePage(kind), c.page);
        EXPECT_EQ(ArchiveFailureLoadingError(kind), c.loadingError);
    }
}
