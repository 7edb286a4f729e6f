/*
 * Checks how environment variables for capturing a world frame become settings. Each test puts its
 * variables in place with ScopedEnv objects, calls TestSettings::Read while they are alive, and
 * compares the resulting fields. The ScopedEnv objects need names, since an unnamed temporary
 * would be gone before the read.
 */
#include "app/TestSettings.h"

#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace hvn {
namespace {


TEST(TestSettings, WorldFrameCaptureNeedsAPositiveFrameAndAPath)
{
    struct Case {
        const char* frame;
        const char* path;
        int64_t wantFrame;
        const char* wantPath;
    };
    // The frame depends on the path but not the reverse: "30" without a path gives 0, while "12x"
    // gives frame 0 and still keeps "w.png". Trailing characters reject the whole number instead
    // of yielding 12.
    const Case cases[] = {
        {"30",    "/tmp/world.png", 30, "/tmp/world.png"},
        {"1",     "w.png",          1,  "w.png"},
        {"30",    nullptr,          0,  ""},
        {"30",    "",               0,  ""},
        {nullptr, "w.png",          0,  "w.png"},
        {"0",     "w.png",          0,  "w.png"},
        {"-4",    "w.png",          0,  "w.png"},
        {"12x",   "w.png",          0,  "w.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.frame ? c.frame : "(unset)") + " / " + (c.path ? c.path : "(unset)"));
        const kiln_test::ScopedEnv frame("KILN_TEST_CAPTURE_WORLD_FRAME", c.frame);
        const kiln_test::ScopedEnv path("KILN_TEST_CAPTURE_WORLD_PATH", c.path);
        const TestSettings settings = TestSettings::Read();
        EXPECT_EQ(settings.captureWorldFrame, c.wantFrame);
        EXPECT_EQ(settings.captureWorldPath, c.wantPath);
    }
}

TEST(TestSettings, WorldFrameCaptureLeavesTheInterfaceCaptureAlone)
{
    const kiln_test::ScopedEnv frame("KILN_TEST_CAPTURE_WORLD_FRAME", "5");
    const kiln_test::ScopedEnv path("KILN_TEST_CAPTURE_WORLD_PATH", "world.png");
    // Cleared explicitly so that values set in the shell running the tests cannot reach the
    // interface capture fields.
    const kiln_test::ScopedEnv interfaceFrame("KILN_TEST_CAPTURE_FRAME", nullptr);
    const kiln_test::ScopedEnv interfacePath("KILN_TEST_CAPTURE_PATH", nullptr);
    const TestSettings settings = TestSettings::Read();
    EXPECT_EQ(settings.captureFrame, 0);
    EXPECT_TRUE(settings.capturePath.empty());
    // Shows that the world variables were read, so the empty interface fields above mean
    // something.
    EXPECT_EQ(settings.captureWorldFrame, 5);
}

TEST(TestSettings, WorldFrameSettleTimeIsReadOnlyWithTheWorldCapture)
{
    struct Case {
        const char* settle;
        const char* path;
        int64_t wantSettle;
    };
    const Case cases[] = {
        {"3000",  "world.png", 3000},
        {"0",     "world.png", 0},
        {"-5",    "world.png", 0},
        {"3000",  nullptr,     0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.settle) + " / " + (c.path ? c.path : "(unset)"));
        // A fixed valid frame, so the path alone decides whether the capture is on.
        const kiln_test::ScopedEnv frame("KILN_TEST_CAPTURE_WORLD_FRAME", "30");
        const kiln_test::ScopedEnv path("KILN_TEST_CAPTURE_WORLD_PATH", c.path);
        const kiln_test::ScopedEnv settle("KILN_TEST_CAPTURE_WORLD_SETTLE_MS", c.settle);
        EXPECT_EQ(TestSettings::Read().captureWorldSettleMs, c.wantSettle);
    }
}

} // namespace
} // namespace hvn
