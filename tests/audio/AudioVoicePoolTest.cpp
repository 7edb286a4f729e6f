/*
 * Fills a voice pool to capacity and checks that its list of voices in use stays packed while
 * voices are released, taken again and cleared. Each test builds its own pool, so neither depends
 * on the other.
 */
#include "audio/AudioVoicePool.h"

#include <gtest/gtest.h>

#include <set>

namespace hvn {
namespace {

TEST(AudioVoicePool, ReleasingMovesTheLastListedVoiceIntoTheGap)
{
    AudioVoicePool pool;
    std::vector<AudioVoice*> voices;
    for (int32_t i = 0; i < AudioVoicePool::kCapacity; ++i) {
        AudioVoice* voice = pool.Take();
        ASSERT_TRUE(voice);
        voice->tag = i;
        voices.push_back(voice);
    }
    EXPECT_FALSE(pool.Take()) << "no stealing when all 64 are in use";

    pool.Release(voices[10]);
    EXPECT_EQ(pool.Count(), 63);
    EXPECT_EQ(pool.At(10), voices[63]) << "the last listed voice takes the released place";
    EXPECT_EQ(pool.At(10)->tag, 63);
    EXPECT_FALSE(pool.Owns(voices[10]));

    // The freed record is the next one taken, fresh.
    AudioVoice* again = pool.Take();
    EXPECT_EQ(again, voices[10]);
    EXPECT_EQ(again->tag, -1);
    EXPECT_EQ(pool.At(63), again);

    // Every listed position names a distinct voice in use.
    pool.Release(voices[0]);
    // By now voices[63] stands at position 10, not 63, so this release must find the voice's
    // current place. Two releases from a full pool leave 64 - 2 = 62 listed.
    pool.Release(voices[63]);
    std::set<AudioVoice*> listed;
    for (int32_t i = 0; i < pool.Count(); ++i) {
        EXPECT_TRUE(pool.Owns(pool.At(i)));
        listed.insert(pool.At(i));
    }
    EXPECT_EQ(listed.size(), 62u);
    EXPECT_EQ(listed.count(voices[0]) + listed.count(voices[63]), 0u);
}

TEST(AudioVoicePool, ClearListsEveryRecordAgain)
{
    AudioVoicePool pool;
    AudioVoice* first = pool.Take();
    (void)pool.Take();
    pool.Release(first);
    // One record is free and one still in use here, so 64 takes succeed afterwards only if both
    // kinds come back.
    pool.Clear();
    EXPECT_EQ(pool.Count(), 0);
    for (int32_t i = 0; i < AudioVoicePool::kCapacity; ++i)
        ASSERT_TRUE(pool.Take());
    EXPECT_FALSE(pool.Take());
}

} // namespace
} // namespace hvn
