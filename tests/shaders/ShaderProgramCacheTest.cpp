/*
 * Pins down the two lookups behind GetOrCreate. Kind, effect set and vertex layout form the key of
 * an entry; a new key has its texts generated, and if an existing program has the same texts the
 * entry shares it instead of building another. The text source counts its calls and the binder
 * records the blocks bound, which tells finding, sharing and building apart. The last tests take
 * the cache through device loss, phase 0, and restore, phase 1.
 */
#include "shaders/ShaderProgramCache.h"

#include "ProgramCacheSupport.h"
#include "shaders/ProgramKind.h"
#include "shaders/ProgramSourceHash.h"

#include <functional>

namespace hvn {
namespace {

using test::Effects;
using test::RecordingBinder;
using test::SmallProgramTexts;

class ShaderProgramCacheTest : public test::ProgramCacheFixture {
protected:
    SmallProgramTexts texts;
    RecordingBinder binder;
    // Declared after texts, which it refers to: members are destroyed in reverse order, so the
    // cache goes first.
    ShaderProgramCache cache {std::ref(texts)};

    // Binder and layout are fixed here, so a new key comes from the kind or the effects alone.
    SharedPtr<CachedProgram> Get(uint32_t kind, const ShaderEffectSet& effects, int32_t tag = 5)
    {
        return cache.GetOrCreate(kind, &binder, effects, layout, 0, tag);
    }
};

TEST(ProgramSourceHash, CombinesLikeTheBoostMixOnSixtyFourBits)
{
    // combine(0, v) is v + 0x9e3779b9; the second step mixes the first into the seed.
    EXPECT_EQ(CombineHash64(0, 1), 0x9e3779baull);
    uint64_t seed = 0x9e3779baull;
    EXPECT_EQ(CombineHash64(seed, 2), seed ^ (2 + 0x9e3779b9ull + (seed << 6) + (seed >> 2)));
    // The text pair hash combines the FNV-1 hashes of the two texts.
    EXPECT_EQ(SourcePairHash("", ""), CombineHash64(CombineHash64(0, 0x811c9dc5u), 0x811c9dc5u));
    // Swapping the two numbers has to change the key, so the mix may not be symmetric. Effects 1
    // and 65 are both bit 1, of the first and the second 64-bit word, and must not fall together.
    EXPECT_NE(ProgramVariantKey(Effects({1}), 3, 9), ProgramVariantKey(Effects({1}), 9, 3));
    EXPECT_NE(ProgramVariantKey(Effects({1}), 3, 9), ProgramVariantKey(Effects({65}), 3, 9));
}

TEST_F(ShaderProgramCacheTest, ANewKeyGeneratesOnceAndIsFoundAfterwards)
{
    SharedPtr<CachedProgram> first = Get(13, Effects({0, 4}), 42);
    ASSERT_TRUE(first);
    EXPECT_EQ(texts.calls, 1);
    EXPECT_EQ(first->program.ProgramState(), ShaderProgram::kReady);
    EXPECT_EQ(first->ready, 1);
    EXPECT_EQ(first->kind, 13u);
    EXPECT_EQ(first->tag, 42);
    EXPECT_EQ(first->program.DebugName(), String(""));
    EXPECT_EQ(binder.Ids(), (std::vector<uint32_t> {0, 4}));

    SharedPtr<CachedProgram> again = Get(13, Effects({0, 4}), 7);
    EXPECT_EQ(again.Get(), first.Get());
    EXPECT_EQ(texts.calls, 1);
    EXPECT_EQ(cache.CreatedCount(), 1);
    EXPECT_EQ(cache.EntryCount(), 1u);
    // Still the two bindings from the creation: finding an entry binds nothing.
    EXPECT_EQ(binder.calls.size(), 2u);
}

TEST_F(ShaderProgramCacheTest, IdenticalTextsShareOneProgramAndTheSecondSetBindsItsBlocksAscending)
{
    SharedPtr<CachedProgram> first = Get(13, Effects({0, 3}));
    binder.calls.clear();
    // Effect 0 alone decides the texts, so this set gives the same texts under another key. Bit
    // 120 names no effect and never reaches the binder.
    SharedPtr<CachedProgram> second = Get(13, Effects({105, 0, 70, 2, 120}));
    EXPECT_EQ(second.Get(), first.Get());
    // The texts have to be generated before they can be found equal, so the second key costs a
    // call but no new program.
    EXPECT_EQ(texts.calls, 2);
    EXPECT_EQ(cache.EntryCount(), 2u);
    EXPECT_EQ(cache.CreatedCount(), 1);
    EXPECT_EQ(binder.Ids(), (std::vector<uint32_t> {0, 2, 70, 105}));
    for (const auto& call : binder.calls)
        EXPECT_EQ(call.second, &first->program);

    // The same set under another key binds nothing more; another text makes a new program.
    binder.calls.clear();
    ShaderEffectSet set = Effects({0, 3});
    // A layout of a single attribute gives a new key. Effect set {0, 3} is the one the program was
    // built with, so its blocks are bound already.
    VertexAttributeSet other;
    other.Assign(PositionTexCoordAttributes.data(), 1);
    SharedPtr<CachedProgram> third = cache.GetOrCreate(13, &binder, set, other, 0, 1);
    EXPECT_EQ(third.Get(), first.Get());
    EXPECT_TRUE(binder.calls.empty());
    EXPECT_NE(Get(14, Effects({0})).Get(), first.Get());
    EXPECT_EQ(cache.CreatedCount(), 2);
}

TEST_F(ShaderProgramCacheTest, WithoutATextSourceTheCatalogueWritesTheTexts)
{
    // Without a text source the cache takes its texts from the built-in catalogue. Kind 25 has
    // none there, so asking for it gives a null pointer.
    ShaderProgramCache catalogue;
    SharedPtr<CachedProgram> gui = catalogue.GetOrCreate(uint32_t(ProgramKind::Gui), &binder, {}, layout, 0, 0);
    ASSERT_TRUE(gui);
    EXPECT_EQ(gui->program.ProgramState(), ShaderProgram::kReady);
    EXPECT_NE(std::string(gui->program.FragmentSource().CStr()).find("void main"), std::string::npos);
    EXPECT_FALSE(catalogue.GetOrCreate(25, &binder, {}, layout, 0, 0));
}

TEST_F(ShaderProgramCacheTest, TextsOfOneHashAreNotShared)
{
    SharedPtr<CachedProgram> red = Get(SmallProgramTexts::kRedKind, Effects({}));
    SharedPtr<CachedProgram> green = Get(SmallProgramTexts::kGreenKind, Effects({}));
    // Asserted first, since the test means nothing unless the hashes collide. An equal hash is not
    // enough for sharing; the texts themselves have to match.
    ASSERT_EQ(red->sourceHash, green->sourceHash);
    EXPECT_NE(red.Get(), green.Get());
    EXPECT_EQ(std::string(green->program.FragmentSource().CStr()), test::kCollidingGreen);
    EXPECT_EQ(cache.CreatedCount(), 2);
}

TEST_F(ShaderProgramCacheTest, WithoutUniformBuffersOrBinderNoBlockIsBound)
{
    SetUniformBuffers(false);
    SharedPtr<CachedProgram> program = Get(13, Effects({1, 2}));
    EXPECT_TRUE(binder.calls.empty());
    EXPECT_EQ(program->ready, 1);
    SetUniformBuffers(true);
    // Kind 14 makes other texts, so this builds a program rather than sharing the one above, and a
    // null binder does not keep it from becoming ready.
    SharedPtr<CachedProgram> unbound = cache.GetOrCreate(14, nullptr, Effects({1}), layout, 0, 0);
    ASSERT_TRUE(unbound);
    EXPECT_EQ(unbound->ready, 1);
}

TEST_F(ShaderProgramCacheTest, AFailedProgramStaysFailedInTheCache)
{
    // A failed build still returns an entry, so callers have to look at ready or the state, not
    // just at the pointer. Keeping the entry spares a new attempt on the next request, as the
    // single text call shows.
    SharedPtr<CachedProgram> broken = Get(SmallProgramTexts::kBrokenKind, Effects({}));
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->program.ProgramState(), ShaderProgram::kFailed);
    EXPECT_EQ(broken->ready, 0);
    EXPECT_TRUE(binder.calls.empty());
    SharedPtr<CachedProgram> again = Get(SmallProgramTexts::kBrokenKind, Effects({}));
    EXPECT_EQ(again.Get(), broken.Get());
    EXPECT_EQ(again->program.ProgramState(), ShaderProgram::kFailed);
    EXPECT_EQ(texts.calls, 1);
    // A kind without texts makes nothing and leaves no entry behind.
    EXPECT_FALSE(Get(30, Effects({})));
    EXPECT_EQ(cache.EntryCount(), 1u);
}

TEST_F(ShaderProgramCacheTest, TheCreationSerialIsSixteenBitsAndWraps)
{
    // Bounded: the counter comes round within 65536 steps.
    uint16_t serial = 0;
    // The counter belongs to the class, not to one cache, so its value on entry depends on what
    // ran before. Stepping it to 65535 makes the next two programs take 0 and 1.
    for (int i = 0; i < 65536 && serial != 65535; ++i)
        serial = ShaderProgramCache::AdvanceSerial();
    ASSERT_EQ(serial, 65535);
    EXPECT_EQ(Get(13, Effects({})).Get()->serial, 0u);
    EXPECT_EQ(Get(14, Effects({})).Get()->serial, 1u);
}

TEST_F(ShaderProgramCacheTest, ADeviceResetBuildsEveryProgramAgainAndBindsItsBlocks)
{
    SharedPtr<CachedProgram> first = Get(13, Effects({0, 3}));
    SharedPtr<CachedProgram> shared = Get(13, Effects({0, 9}));
    SharedPtr<CachedProgram> broken = Get(SmallProgramTexts::kBrokenKind, Effects({5}));
    ASSERT_EQ(shared.Get(), first.Get());
    // OnDeviceReset takes no binder, so the restore uses the one set here.
    cache.SetBlockBinder(&binder);
    cache.RebuildList().push_back(first);
    binder.calls.clear();

    // Phase 0 clears names, ready flags, the created count and the rebuild list, but the program
    // objects stay. Pointers handed out earlier therefore see the rebuilt programs after phase 1.
    cache.OnDeviceReset(0);
    EXPECT_EQ(first->program.Name(), 0u);
    EXPECT_EQ(first->ready, 0);
    EXPECT_EQ(cache.CreatedCount(), 0);
    EXPECT_TRUE(cache.RebuildList().empty());
    EXPECT_TRUE(binder.calls.empty());

    cache.OnDeviceReset(1);
    EXPECT_EQ(first->program.ProgramState(), ShaderProgram::kReady);
    EXPECT_NE(first->program.Name(), 0u);
    EXPECT_EQ(first->ready, 1);
    EXPECT_EQ(broken->program.ProgramState(), ShaderProgram::kFailed);
    EXPECT_EQ(broken->ready, 0);
    // The shared program is built once and binds the set it was made for, then the other key's
    // set, whichever key comes first; the failed program binds nothing.
    EXPECT_EQ(binder.Ids(), (std::vector<uint32_t> {0, 3, 0, 9}));
    // Other phases do nothing.
    binder.calls.clear();
    cache.OnDeviceReset(2);
    EXPECT_TRUE(binder.calls.empty());
    EXPECT_EQ(first->ready, 1);
}

TEST_F(ShaderProgramCacheTest, ARestoreWithoutUniformBuffersRebuildsAndBindsNothing)
{
    SharedPtr<CachedProgram> program = Get(13, Effects({0}));
    cache.SetBlockBinder(&binder);
    binder.calls.clear();
    SetUniformBuffers(false);
    cache.OnDeviceReset(0);
    cache.OnDeviceReset(1);
    EXPECT_EQ(program->program.ProgramState(), ShaderProgram::kReady);
    // Without uniform buffers there is no block to bind, so the program counts as ready with no
    // call to the binder.
    EXPECT_EQ(program->ready, 1);
    EXPECT_TRUE(binder.calls.empty());
}

}
}
