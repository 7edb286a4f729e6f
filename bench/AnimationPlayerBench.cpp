// Animation players moved by tick jumps and the two-layer animation state of characters.
//
// JumpThousandTicks: 1,000 looping cursors each moved 1,000 ticks in one step (whole loops
// divided away) beside walking the same frames one by one over the same ticks.
// Update500Characters: SceneObjectState::Update of 500 characters with a base animation and a
// recurring action, one tick per iteration (to set beside the 20 ms tick), beside advancing the
// same 1,000 players alone.
#include "core/HeapShared.h"
#include "definitions/SequenceDefinition.h"
#include "models/AnimationPlayer.h"
#include "models/Model.h"
#include "scene/SceneObjectState.h"

#include "BenchRatio.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace hvn;

constexpr int kPlayers = 1000;
constexpr int32_t kJump = 1000;

SharedPtr<const FrameTimeline> MakeTimeline(uint32_t seed)
{
    auto timeline = MakeHeapShared<FrameTimeline>();
    // Lengths are 1 to 4 ticks and never 0, so a walk over them always moves on. Each length comes
    // twice whatever the seed, 20 ticks in all: seed 0 gives 1, 4, 3, 2, 1, 4, 3, 2.
    for (uint32_t i = 0; i < 8; ++i)
        timeline->lengths.push_back(1 + (seed + i * 7) % 4);
    return timeline;
}

std::vector<AnimationCursor> MakeCursors()
{
    std::vector<AnimationCursor> cursors(kPlayers);
    for (int i = 0; i < kPlayers; ++i) {
        cursors[size_t(i)].timeline = MakeTimeline(uint32_t(i));
        // Six frames back from the end of eight is frame 2, the frame JumpReference returns to by
        // hand; change the two together.
        cursors[size_t(i)].loopBack = 6;
        cursors[size_t(i)].maxLoops = 0xFFFFFFFFu;
        cursors[size_t(i)].Start(0, 0);
    }
    return cursors;
}

void JumpKiln(benchmark::State& state)
{
    std::vector<AnimationCursor> cursors = MakeCursors();
    int32_t tick = 0;
    for (auto _ : state) {
        // Step takes the tick itself, not a distance, so the tick keeps growing. One jump covers
        // about 58 to 76 loops, as the six looped frames last 13 to 17 ticks.
        tick += kJump;
        for (AnimationCursor& c : cursors)
            c.Step(tick);
        benchmark::DoNotOptimize(cursors.data());
    }
}

// The same frames walked one at a time: no division over the loop.
void JumpReference(benchmark::State& state)
{
    std::vector<AnimationCursor> cursors = MakeCursors();
    // Ticks already spent in the current frame of each cursor, carried from one iteration to the
    // next.
    std::vector<int64_t> spent(kPlayers, 0);
    for (auto _ : state) {
        for (size_t i = 0; i < cursors.size(); ++i) {
            const std::vector<uint32_t>& lengths = cursors[i].timeline->lengths;
            uint32_t frame = cursors[i].frame;
            int64_t e = spent[i] + kJump;
            // The strict comparison leaves a cursor on a frame whose length is used up exactly.
            // First jump for seed 0: 1,000 less 1 and 4 leaves 995, 66 loops of 15 leave 5, frame
            // 2 takes 3, and the cursor rests on frame 3 with both of its 2 ticks spent.
            while (int64_t(lengths[frame]) < e) {
                e -= lengths[frame];
                if (++frame == lengths.size())
                    frame = 2;
            }
            cursors[i].frame = frame;
            spent[i] = e;
        }
        benchmark::DoNotOptimize(cursors.data());
    }
}

class BenchSource final : public AnimationSource {
public:
    BenchSource()
    {
        for (int32_t id : { 10, 11 }) {
            auto definition = MakeHeapShared<SequenceDefinition>(nullptr, id);
            definition->number2 = id == 10 ? 4 : -1;
            definitions.push_back(definition);
        }
        timeline = MakeTimeline(3);
    }
    // Only ids 10 and 11 may be asked for, as the id less 10 is the index into the vector the
    // constructor fills in that order.
    SharedPtr<SequenceDefinition> Definition(int32_t id) override { return definitions[size_t(id - 10)]; }
    SharedPtr<const FrameTimeline> Frames(const SequenceDefinition&, int32_t, const SharedPtr<Model>&) override
    {
        return timeline;
    }
    std::vector<SharedPtr<SequenceDefinition>> definitions;
    SharedPtr<const FrameTimeline> timeline;
};

// Answers each load at once with the one model it was given, whatever the id, so no loading work
// enters the timing.
class BenchCharacter final : public SceneObjectState {
public:
    BenchCharacter(BenchSource& source, SharedPtr<Model> model) : SceneObjectState(source, nullptr, nullptr), m_model(std::move(model)) {}
    bool LoadBaseAnimation(AnimationLoadResult& r, int32_t) override { return Fill(r); }
    bool LoadActionAnimation(AnimationLoadResult& r, int32_t) override { return Fill(r); }

private:
    bool Fill(AnimationLoadResult& r)
    {
        r.model = m_model;
        r.frameModel = m_model;
        return true;
    }
    SharedPtr<Model> m_model;
};

constexpr int kCharacters = 500;

void UpdateKiln(benchmark::State& state)
{
    BenchSource source;
    SharedPtr<Model> model = MakeHeapShared<Model>();
    std::vector<std::unique_ptr<BenchCharacter>> characters;
    for (int i = 0; i < kCharacters; ++i) {
        characters.push_back(std::make_unique<BenchCharacter>(source, model));
        characters.back()->base.next.id = 10;
    }
    int32_t tick = 0;
    for (auto _ : state) {
        ++tick;
        for (int i = 0; i < kCharacters; ++i) {
            BenchCharacter& c = *characters[size_t(i)];
            // Adding i spreads the requests: 10 of the 500 characters come due on each tick, on
            // tick 1 those with i = 49, 99 and so on up to 499. One that still has an action is
            // passed over and comes due again 50 ticks later.
            if ((tick + i) % 50 == 0 && c.action.current.id == -1) {
                c.action.next.id = 11;
                c.action.next.requestTick = tick;
            }
            benchmark::DoNotOptimize(c.Update(tick, tick, false, 0));
        }
    }
}

void UpdateReference(benchmark::State& state)
{
    BenchSource source;
    std::vector<AnimatedModel> players(kCharacters * 2);
    SharedPtr<Model> model = MakeHeapShared<Model>();
    for (size_t i = 0; i < players.size(); ++i) {
        // Two players stand for each character, the even ones with animation 10 and the odd ones
        // with 11, all prepared before the timing starts.
        players[i].animationId = i % 2 == 0 ? 10 : 11;
        (void)players[i].Prepare(source, 0, model, 0);
    }
    int32_t tick = 0;
    for (auto _ : state) {
        ++tick;
        for (AnimatedModel& p : players) {
            p.Advance(uint32_t(tick), 0);
            // A player that has finished starts again at the current tick, so the work per
            // iteration does not run out.
            if (p.cursor->finished)
                p.cursor->Start(tick, 0);
        }
        benchmark::DoNotOptimize(players.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("JumpThousandTicks", JumpKiln, JumpReference);
    hvn::bench::RegisterPair("Update500Characters", UpdateKiln, UpdateReference);
    return hvn::bench::RunPairs(argc, argv);
}
