// The choice between a renderer object's primary and fallback view records.
#include "renderer/ViewRecordPair.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace hvn;

namespace {

using Pair = ViewRecordPair<int>;

TEST(ViewRecordPairTest, ThePrimaryRecordOnlyWhileFilledCompleteEnabledWithItsResourceAndFresh)
{
    // Only the address of this variable is used, as a non-null resource pointer; its value plays
    // no part.
    const int resource = 0;
    struct Row {
        const char* name;
        bool filled;
        bool complete;
        bool enabled;
        bool resource;
        uint32_t filledIn;
        uint32_t frame;
        bool primary;
    };
    const Row rows[] = {
        {"filled this frame",                 true,  true,  true,  true,  100, 100, true},
        {"four frames old",                   true,  true,  true,  true,  96,  100, true},
        {"exactly five frames old",           true,  true,  true,  true,  95,  100, false},
        {"six frames old",                    true,  true,  true,  true,  94,  100, false},
        {"filled in a later frame",           true,  true,  true,  true,  120, 100, true},
        {"not filled",                        false, true,  true,  true,  100, 100, false},
        {"not complete",                      true,  false, true,  true,  100, 100, false},
        {"switched off",                      true,  true,  false, true,  100, 100, false},
        {"no resource",                       true,  true,  true,  false, 100, 100, false},
        {"counter below five: frame - 5 wraps", true, true, true,  true,  3,   3,   false},
        {"counter at five",                   true,  true,  true,  true,  5,   5,   true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Pair pair;
        pair.primary = 1;
        pair.fallback = 2;
        pair.primaryFilled = row.filled;
        pair.primaryComplete = row.complete;
        pair.primaryResource = row.resource ? &resource : nullptr;
        pair.primaryFrame = row.filledIn;
        // The switch is a static shared by all pairs of this type, so each row has to set it, and
        // it is put back after the loop for later tests.
        Pair::g_primaryEnabled = row.enabled;
        // The rows fit the test filledIn > frame - 5 in unsigned arithmetic. At frame 100 the
        // limit is 95, so 96 passes and 95 fails, and 120 passes too. At frame 3 the limit wraps
        // to 4294967294 and 3 fails; at frame 5 it is 0 and 5 passes.
        const int& chosen = pair.Select(row.frame);
        // Compares addresses, because Select must return a reference to the pair's own member and
        // not to a copy.
        EXPECT_EQ(&chosen, row.primary ? &pair.primary : &pair.fallback);
    }
    Pair::g_primaryEnabled = true;
}

} // namespace
