#include "audio/SoundCache.h"

#include "audio/Sound.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace hvn {
namespace {

std::shared_ptr<Sound> MakeSound(int32_t id)
{
    return std::make_shared<Sound>(false, nullptr, nullptr, id);
}

std::vector<SoundKey> KeysOldestFirst(const SoundCache& cache)
{
    std::vector<SoundKey> keys;
    cache.ForEachOldestFirst([&](const std::shared_ptr<Sound>& sound) { keys.push_back(sound->GetKey()); });
    return keys;
}

TEST(SoundCache, AdmissionEvictsTheLeastRecentlyUsedUntilTheNewSoundFits)
{
    SoundCache cache(1000);
    std::vector<std::shared_ptr<Sound>> sounds;
    for (int32_t id = 0; id < 4; ++id)
        sounds.push_back(MakeSound(id));
    ASSERT_TRUE(cache.Admit(sounds[0]->GetKey(), sounds[0], 300));
    ASSERT_TRUE(cache.Admit(sounds[1]->GetKey(), sounds[1], 300));
    ASSERT_TRUE(cache.Admit(sounds[2]->GetKey(), sounds[2], 300));
    EXPECT_EQ(cache.Remaining(), 100);
    // Using sound 0 makes sound 1 the oldest.
    EXPECT_EQ(cache.Find(sounds[0]->GetKey()), sounds[0]);
    EXPECT_EQ(KeysOldestFirst(cache), (std::vector<SoundKey>{2, 4, 0}));

    // 500 more bytes need 400 back: sounds 1 and 2 go, in that order, and nothing else.
    ASSERT_TRUE(cache.Admit(sounds[3]->GetKey(), sounds[3], 500));
    EXPECT_EQ(KeysOldestFirst(cache), (std::vector<SoundKey>{0, 6}));
    EXPECT_EQ(cache.Remaining(), 1000 - 300 - 500);
    EXPECT_EQ(cache.ChargedSize(6), 500u);
    EXPECT_FALSE(cache.Find(sounds[1]->GetKey()));
}

TEST(SoundCache, ReadmittingAKeyGivesItsOldSizeBackFirst)
{
    SoundCache cache(1000);
    auto a = MakeSound(1);
    auto b = MakeSound(2);
    ASSERT_TRUE(cache.Admit(a->GetKey(), a, 600));
    ASSERT_TRUE(cache.Admit(b->GetKey(), b, 300));
    // 700 for the same key fits once its 600 are back: b stays.
    ASSERT_TRUE(cache.Admit(a->GetKey(), a, 700));
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_EQ(cache.Remaining(), 0);
    EXPECT_EQ(KeysOldestFirst(cache), (std::vector<SoundKey>{4, 2}));
}

// A sound larger than the whole budget is only played, not cached: it evicts nothing.
TEST(SoundCache, ASoundOverTheWholeBudgetIsNotCachedAndEvictsNothing)
{
    SoundCache cache(1000);
    auto small = MakeSound(1);
    auto huge = MakeSound(2);
    ASSERT_TRUE(cache.Admit(small->GetKey(), small, 400));
    EXPECT_FALSE(cache.Admit(huge->GetKey(), huge, 1001));
    EXPECT_FALSE(cache.Contains(huge->GetKey()));
    EXPECT_TRUE(cache.Contains(small->GetKey()));
    EXPECT_EQ(cache.Remaining(), 600);
    // Exactly the budget fits, after everything else is gone.
    EXPECT_TRUE(cache.Admit(huge->GetKey(), huge, 1000));
    EXPECT_EQ(KeysOldestFirst(cache), (std::vector<SoundKey>{4}));
    EXPECT_EQ(cache.Remaining(), 0);
}

TEST(SoundCache, ABudgetOfZeroKeepsEverything)
{
    SoundCache cache(0);
    std::vector<std::shared_ptr<Sound>> sounds;
    for (int32_t id = 0; id < 300; ++id) {
        sounds.push_back(MakeSound(id));
        ASSERT_TRUE(cache.Admit(sounds.back()->GetKey(), sounds.back(), 0x7FFFFFFF));
    }
    EXPECT_EQ(cache.Size(), 300u);
    cache.Clear();
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_TRUE(KeysOldestFirst(cache).empty());
}

} // namespace
} // namespace hvn
