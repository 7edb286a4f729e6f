/*
 * Records the requests ApplyStartupShaderEffects makes for one vendor and compares the whole log,
 * order included, with a list built from compact id strings.
 */
#include "app/StartupEffects.h"

#include "settings/RecordingOptionTargets.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

// The requests as a space-separated run of signed ids, a minus for a switch-off.
std::vector<std::string> StartupEffectsRequests(const char* run)
{
    std::vector<std::string> lines;
    // "7 -36" becomes "Enable 7" and "Disable 36", which must match the recorder's wording
    // exactly.
    std::istringstream in(run);
    std::string word;
    while (in >> word)
        lines.push_back(word[0] == '-' ? "Disable " + word.substr(1) : "Enable " + word);
    return lines;
}

TEST(StartupEffects, EveryVendorButArmIsAskedForTheSameRunInOrder)
{
    // The run is split where id 84 may go, between 83 and 87. The space ending the first literal
    // matters: without it, 66 and 67 would join into one id.
    const char* before = "7 19 20 21 22 24 55 26 60 28 38 29 33 -36 -35 37 48 49 53 56 23 46 47 25 51 52 57 59 63 64 66 "
                         "67 68 70 69 71 72 73 74 75 76 77 78 79 83";
    const char* after = "87 89 88 91 93 50 43 45 101 94 95 92";
    struct Case {
        GpuVendor vendor;
        bool asksFor84;
    };
    const Case cases[] = {
        { GpuVendor::ARM,     false },
        { GpuVendor::Intel,   true  },
        { GpuVendor::NVIDIA,  true  },
        { GpuVendor::Unknown, true  },
    };
    for (const Case& c : cases) {
        // A new log for each vendor keeps one case's requests out of the next.
        CallLog log;
        RecordingEffectSet effects(log);
        ApplyStartupShaderEffects(effects, c.vendor);
        std::vector<std::string> expected = StartupEffectsRequests(before);
        if (c.asksFor84)
            expected.push_back("Enable 84");
        for (const std::string& line : StartupEffectsRequests(after))
            expected.push_back(line);
        EXPECT_EQ(log, expected) << "vendor " << int32_t(c.vendor);
    }
}

} // namespace
} // namespace hvn
