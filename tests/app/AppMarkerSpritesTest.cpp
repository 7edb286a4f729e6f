// The marker sprite set message 54 waits for: its frame count once loaded, a bounded wait while
// it is not (so that one missing set cannot hold every later server message), and no frames
// without a set.

#include "app/AppMarkerSprites.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace hvn;

TEST(AppMarkerSpritesTest, WaitsBoundedForTheSetAndCountsItsFrames)
{
    struct Step {
        const char* name;
        int32_t spriteId;
        int32_t loaded; // what the loader answers
        uint64_t now;
        int32_t frames;
    };
    const Step steps[] = {
        {"no set",                       -1,                         5,  0,     0},
        {"definitions not ready",        AppMarkerSprites::kUnknown, 5,  100,   -1},
        {"still waiting",                AppMarkerSprites::kUnknown, 5,  10099, -1},
        {"waited long enough",           AppMarkerSprites::kUnknown, 5,  10100, 0},
        {"a new wait begins",            12,                         -1, 10200, -1},
        {"loaded within the wait",       12,                         7,  15000, 7},
        {"loaded sets answer at once",   12,                         7,  15001, 7},
        {"a set gone missing waits",     12,                         -1, 16000, -1},
        {"and gives up after the bound", 12,                         -1, 26000, 0},
    };
    AppMarkerSprites sprites;
    for (const Step& s : steps) {
        int32_t asked = -5;
        const int32_t frames = sprites.FrameCount(
            s.spriteId,
            [&](int32_t id) {
                asked = id;
                return s.loaded;
            },
            s.now);
        EXPECT_EQ(frames, s.frames) << s.name;
        if (s.spriteId >= 0)
            EXPECT_EQ(asked, s.spriteId) << s.name;
        else
            EXPECT_EQ(asked, -5) << s.name << ": nothing to load";
    }
    EXPECT_EQ(AppMarkerSprites::SpriteId(nullptr), AppMarkerSprites::kUnknown);
}
