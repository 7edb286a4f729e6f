/*
 * Exercises the scroll setters and getters, checking that a requested position is held between 0
 * and the part of the content that does not fit. Each case becomes one script; one callback sizes
 * the container and another reads its scrollX back, so the pushed values and the stored field are
 * compared separately, matched by index.
 */
#include "script/components/ComponentOpTestSupport.h"
#include "ui/Component.h"
#include "ui/ComponentWithScroll.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

using namespace kiln_test;
using kiln_test::Op;

// The container is laid out 200 x 100 with content 300 wide and 50 high (narrower than itself).
TEST(ComponentScrollOps, ScrollIsClampedToTheContent)
{
    // Pushes scroll x, scroll y, content width and content height, in that order.
    const std::string getters = Op(1616) + Op(820) + Op(1287) + Op(331);
    const struct {
        const char* name;
        std::string source;
        std::vector<int32_t> ints;
        // Always read from the container, so in the text case 0 shows that it was left alone.
        int32_t storedX;
    } cases[] = {
        { "500 stores the 100 that do not fit", MakeActive(kContainer) + PushInts({ 500, 30 }) + Op(775) + getters,
          { 100, 0, 300, 50 }, 100 },
        { "inside the range",                   MakeActive(kContainer) + PushInts({ 40, 30 }) + Op(775) + getters,
          { 40, 0, 300, 50 }, 40 },
        { "negative stores 0",                  MakeActive(kContainer) + PushInts({ -5, -5 }) + Op(775) + getters,
          { 0, 0, 300, 50 }, 0 },
        { "by id",                              PushInts({ 60, 0, Uid(kContainer) }) + Op(1527) +
                                                    PushInts({ Uid(kContainer) }) + Op(800),
          { 60 }, 60 },
        { "a text has no scroll",               MakeActive(kText) + PushInts({ 5, 5 }) + Op(775) + getters,
          { 0, 0, 0, 0 }, 0 },
    };
    std::vector<std::string> sources;
    for (const auto& c : cases)
        sources.push_back(c.source + "Return\n");
    // No case expects -1, so an entry that was never written fails its comparison.
    std::vector<int32_t> stored(sources.size(), -1);
    auto results = RunEach(
        sources,
        [](size_t, ComponentFixture& fixture) {
            ComponentWithScroll* container = fixture.At(kContainer)->AsContainer();
            // The largest x is 300 - 200 = 100; for y, 50 - 100 is negative, so a request of 30
            // gives 0.
            container->computedWidth = 200;
            container->computedHeight = 100;
            container->scrollWidth = 300;
            container->scrollHeight = 50;
        },
        [&](size_t i, ComponentFixture& fixture) { stored[i] = fixture.At(kContainer)->AsContainer()->scrollX; });
    // Stops here on a mismatch, since the loop indexes results by case.
    ASSERT_EQ(results.size(), sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(results[i].finished);
        EXPECT_EQ(results[i].ints, cases[i].ints);
        EXPECT_EQ(stored[i], cases[i].storedX);
    }
}

} // namespace
} // namespace hvn
