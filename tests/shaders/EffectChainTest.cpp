// The default chain of an effect's set-up operations: Init runs Restore, Restore re-applies the
// stored level through Configure, and Configure accepts.

#include "shaders/ShaderEffect.h"

#include <gtest/gtest.h>

#include <vector>

namespace hvn {
namespace {

// Overrides nothing.
class PlainEffect final : public ShaderEffect {
public:
    PlainEffect() : ShaderEffect(nullptr) {}
};

// Overrides only Configure: records each level it is given and answers `answer`.
class LevelEffect final : public ShaderEffect {
public:
    explicit LevelEffect(bool answer) : ShaderEffect(nullptr), m_answer(answer) {}
    bool Configure(int32_t level) override
    {
        levels.push_back(level);
        return m_answer;
    }
    std::vector<int32_t> levels;

private:
    bool m_answer;
};

// Overrides Restore (and Configure, to see whether it is reached), not Init.
class RestoringEffect final : public ShaderEffect {
public:
    RestoringEffect() : ShaderEffect(nullptr) {}
    bool Restore() override
    {
        ++restores;
        return false;
    }
    bool Configure(int32_t) override
    {
        ++configures;
        return true;
    }
    int restores = 0;
    int configures = 0;
};

TEST(EffectChain, DefaultsForwardInitToRestoreToConfigureWithTheStoredLevel)
{
    PlainEffect plain;
    EXPECT_TRUE(plain.Init());
    EXPECT_TRUE(plain.Restore());
    EXPECT_TRUE(plain.Configure(3));
    EXPECT_EQ(plain.Level(), -1);

    for (const bool answer : {true, false}) {
        LevelEffect level(answer);
        level.SetLevel(2);
        EXPECT_EQ(level.Init(), answer);
        level.SetLevel(5);
        EXPECT_EQ(level.Restore(), answer);
        // Release switches the effect off through the same operation.
        level.Release();
        EXPECT_EQ(level.levels, (std::vector<int32_t> {2, 5, -1}));
    }

    RestoringEffect restoring;
    EXPECT_FALSE(restoring.Init());
    EXPECT_EQ(restoring.restores, 1);
    EXPECT_EQ(restoring.configures, 0);
}

} // namespace
} // namespace hvn
