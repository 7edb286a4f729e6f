// The emitter step against the independent single-precision model in tools/ over random
// definitions, effectors, forces and frame times; the per-thread generator against its own
// transcription; hand-made cases of the step's rules; and input that must neither hang nor fault.

#include "models/particles/ParticleDefinitionSet.h"
#include "models/particles/ParticleSystem.h"
#include "models/particles/ThreadRandom.h"
#include "models/particles/TileQuery.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace hvn {
namespace {

// Parsed once, on the first call, and kept for the rest of the run, so references into it stay
// valid in the tests.
const Json::Value& Reference()
{
    static const Json::Value value = [] {
        std::ifstream in(std::string(KILN_PARTICLE_EMITTERS) + "/particle-emitters.json");
        Json::Value v;
        in >> v;
        return v;
    }();
    return value;
}

Vector3f ReadVector(const Json::Value& v)
{
    return { v[0].asFloat(), v[1].asFloat(), v[2].asFloat() };
}

// Heights fixed for every tile; tiles and height steps as the scene divides them.
class FixedTileQuery final : public TileQuery {
public:
    // Copies the heights, because the array a caller passes may end before the query does, as it
    // does in the reference test.
    explicit FixedTileQuery(const int32_t (&h)[4]) : m_heights { h[0], h[1], h[2], h[3] } {}

    bool QueryTileAt(const Vector3f&, TileColumnHeights& out) const override
    {
        // Counted before the failure check, so failed queries are included in the total. A failed
        // query leaves `out` unwritten.
        ++queries;
        if (failing)
            return false;
        for (int i = 0; i < 4; ++i)
            out.heights[i] = m_heights[i];
        out.ceiling = m_heights[3] + 4096;
        return true;
    }
    bool HasChangedTile(const Vector3f& a, const Vector3f& b) const override
    {
        // Scales by 1/512 on x and z and by 1/256 on y, then cuts towards zero: x = 511 is tile 0
        // and 512 is tile 1, y = 300 is step 1. Because of the cut, tile 0 reaches from just above
        // -512 to just below 512.
        auto key = [](const Vector3f& p, float s, int axis) {
            return int32_t((axis == 0 ? p.x : axis == 1 ? p.y : p.z) * s);
        };
        return key(a, 0.001953125f, 0) != key(b, 0.001953125f, 0) || key(a, 0.001953125f, 2) != key(b, 0.001953125f, 2)
               || key(a, 0.00390625f, 1) != key(b, 0.00390625f, 1);
    }

    // Mutable because QueryTileAt is const but has to count its calls.
    mutable int queries = 0;
    bool failing = false;

private:
    int32_t m_heights[4];
};

// Reads a definition by the key names of the reference file. A key missing from the JSON reads as
// 0 without an error, so a renamed key shows up only as a mismatch with the model.
ParticleEmitterDefinition ReadDefinition(const Json::Value& d)
{
    ParticleEmitterDefinition def;
    def.yawMin = d["yawMin"].asFloat();
    def.yawMax = d["yawMax"].asFloat();
    def.pitchMin = d["pitchMin"].asFloat();
    def.pitchMax = d["pitchMax"].asFloat();
    def.rateMin = d["rateMin"].asFloat();
    def.rateMax = d["rateMax"].asFloat();
    def.lifetimeMin = d["lifetimeMin"].asFloat();
    def.lifetimeMax = d["lifetimeMax"].asFloat();
    def.speedMin = d["speedMin"].asFloat();
    def.speedMax = d["speedMax"].asFloat();
    def.accelerationSwitch = d["accelerationSwitch"].asFloat();
    def.accelerationEnd = d["accelerationEnd"].asFloat();
    def.accelerationRate = d["accelerationRate"].asFloat();
    def.dragMode = d["dragMode"].asInt();
    def.dragFactor = d["dragFactor"].asFloat();
    def.sizeMin = d["sizeMin"].asFloat();
    def.sizeMax = d["sizeMax"].asFloat();
    def.finalSize = d["finalSize"].asFloat();
    def.sizeChangeEnd = d["sizeChangeEnd"].asFloat();
    def.sizeRate = d["sizeRate"].asFloat();
    def.colourGradient = uint8_t(d["colourGradient"].asInt());
    // Four channels with three integers each, and one fade rate per channel.
    for (int k = 0; k < 4; ++k) {
        for (int j = 0; j < 3; ++j)
            def.channel[k][j] = d["channel"][k][j].asInt();
        def.fadeRate[k] = d["fadeRate"][k].asFloat();
    }
    def.finalColour = d["finalColour"].asUInt();
    def.colourFadeEnd = d["colourFadeEnd"].asFloat();
    def.alphaFadeEnd = d["alphaFadeEnd"].asFloat();
    // The key names and the field numbers do not run in parallel: the angular speed range goes
    // into the pair ending in 2 and the start rotation range into the pair ending in 1. Swapping
    // them would still compile and would show only in the rotations.
    def.angularMin2 = d["angularSpeedMin"].asFloat();
    def.angularMax2 = d["angularSpeedMax"].asFloat();
    def.angularMin1 = d["rotationMin"].asFloat();
    def.angularMax1 = d["rotationMax"].asFloat();
    def.rotationSteps = d["rotationSteps"].asFloat();
    def.upperLevel = d["upperLevel"].asInt();
    def.lowerLevel = d["lowerLevel"].asInt();
    for (const Json::Value& i : d["forceIndices"])
        def.forceIndices.push_back(i.asUInt());
    // The two lists name effectors by the index in their definition, not by their position in the
    // system; EffectorConeAndReachRules pairs entry 3 with index 3.0.
    for (const Json::Value& i : d["list1"])
        def.list1.push_back(i.asInt());
    for (const Json::Value& i : d["list2"])
        def.list2.push_back(i.asInt());
    return def;
}

ParticleEffectorDefinition ReadEffectorDefinition(const Json::Value& d)
{
    ParticleEffectorDefinition def;
    def.index = d["index"].asFloat();
    for (int i = 0; i < 3; ++i)
        def.direction[i] = d["direction"][i].asFloat();
    def.length = d["length"].asFloat();
    def.falloff = d["falloff"].asFloat();
    def.coneAngle = d["coneAngle"].asFloat();
    def.coneCosine = d["coneCosine"].asFloat();
    def.flagR = d["flagR"].asFloat();
    def.flagS = d["flagS"].asFloat();
    def.falloffKind = d["falloffKind"].asFloat();
    def.range = d["range"].asFloat();
    return def;
}

// The tolerance is absolute up to a magnitude of 1 and relative above it: 0.0001 for an expected
// 0.5, but 0.2 for an expected 2000.
void ExpectNear(float actual, double expected, const std::string& what)
{
    EXPECT_NEAR(double(actual), expected, 1e-4 * std::max(1.0, std::fabs(expected))) << what;
}

TEST(ThreadRandom, DrawsMatchTheTranscriptionAndTheStandardEngine)
{
    ThreadRandom::Reseed();
    uint32_t value = 0;
    for (int i = 0; i < 10000; ++i)
        value = ThreadRandom::Draw();
    // The C++ standard gives this number as the 10000th output of a default-seeded mt19937, so it
    // checks the generator without using the reference file.
    EXPECT_EQ(value, 4123659995u);

    // Starts the sequence again after the 10000 draws above. The integers below follow the floats
    // without another reseed, so the two loops must keep this order and these lengths to stay in
    // step with the reference.
    ThreadRandom::Reseed();
    const Json::Value& floats = Reference()["floats"];
    ASSERT_EQ(floats.size(), 1000u);
    for (Json::ArrayIndex i = 0; i < floats.size(); ++i)
        ASSERT_EQ(UniformRandomFloat(), floats[i].asFloat()) << "float draw " << i;
    const Json::Value& ints = Reference()["ints"];
    ASSERT_EQ(ints.size(), 425u);
    for (Json::ArrayIndex i = 0; i < ints.size(); ++i) {
        // The range depends on the index, in the order in which the reference drew: 0 to 199 use
        // -5..300, 200 to 399 the same bounds reversed, 400 to 419 the whole int32 range, whose
        // width does not fit an int32, and 420 to 424 the single value 7.
        int32_t lo = -5, hi = 300;
        if (i >= 200 && i < 400)
            std::swap(lo, hi);
        else if (i >= 400 && i < 420)
            lo = INT32_MIN, hi = INT32_MAX;
        else if (i >= 420)
            lo = hi = 7;
        ASSERT_EQ(UniformRandomInt(lo, hi), ints[i].asInt()) << "int draw " << i;
    }
}

TEST(ThreadRandom, EveryThreadStartsItsOwnSequence)
{
    // Reseeds and draws once here, so that a state shared between threads would make the worker
    // start at the second value instead of the first.
    ThreadRandom::Reseed();
    (void)ThreadRandom::Draw();
    std::vector<uint32_t> other;
    std::thread worker([&other] {
        for (int i = 0; i < 3; ++i)
            other.push_back(ThreadRandom::Draw());
    });
    worker.join();
    std::mt19937 engine;
    // A braced list is evaluated from left to right, so the three engine calls are the first three
    // outputs in order. The worker never reseeds, hence a new thread must start from the default
    // seed by itself.
    EXPECT_EQ(other, (std::vector<uint32_t> { uint32_t(engine()), uint32_t(engine()), uint32_t(engine()) }));
}

TEST(ParticleEmitter, MatchesTheReferenceModelOverRandomEmitters)
{
    const Json::Value& cases = Reference()["cases"];
    ASSERT_GE(cases.size(), 20u);
    // One generator for the run, as in the model: emitters draw in turn on this thread.
    ThreadRandom::Reseed();
    // Adds up the live particles after each frame, so one that lives for ten frames counts ten
    // times.
    size_t spawned = 0;
    for (Json::ArrayIndex c = 0; c < cases.size(); ++c) {
        const Json::Value& input = cases[c];
        const ParticleEmitterDefinition definition = ReadDefinition(input["definition"]);
        std::vector<ParticleEffectorDefinition> effectorDefinitions;
        // The vector must be complete before the effectors below take addresses into it, because a
        // later push_back could move its elements.
        for (const Json::Value& d : input["effectorDefinitions"])
            effectorDefinitions.push_back(ReadEffectorDefinition(d));
        ParticleSystem system;
        for (const Json::Value& e : input["effectors"]) {
            ParticleEffector effector;
            effector.definition = &effectorDefinitions[e["definition"].asUInt()];
            effector.position = ReadVector(e["position"]);
            effector.directionX = e["directionX"].asFloat();
            effector.directionZ = e["directionZ"].asFloat();
            system.effectors.push_back(effector);
        }
        ParticleRegistry registry;
        for (const Json::Value& f : input["forces"])
            registry.forces.push_back({ ReadVector(f["vector"]), f["target"].asInt() });
        // Null heights in the case mean that the emitter runs without a tile query. The pointer is
        // declared outside the block so that the query lives as long as the emitter that reaches
        // it through the registry.
        std::unique_ptr<FixedTileQuery> tiles;
        if (!input["heights"].isNull()) {
            const int32_t h[4] = { input["heights"][0].asInt(), input["heights"][1].asInt(),
                                   input["heights"][2].asInt(), input["heights"][3].asInt() };
            tiles = std::make_unique<FixedTileQuery>(h);
            registry.tileQuery = tiles.get();
        }
        ParticleEmitter emitter(definition, &registry, &system, &definition);
        const Json::Value& expected = input["expected"];
        for (Json::ArrayIndex frame = 0; frame < input["dt"].size(); ++frame) {
            const Json::Value& pts = input["framePoints"][frame];
            emitter.SetPoints(ReadVector(pts[0]), ReadVector(pts[1]), ReadVector(pts[2]));
            BoundingBox box = BoundingBox::Empty();
            // A marker: a frame that steps must overwrite it with 0, and a frame that does not
            // step must leave the 7.
            box.min.w = 7.0f;
            EXPECT_FALSE(emitter.Update(box, input["dt"][frame].asFloat()));
            const std::string where = "case " + std::to_string(c) + " frame " + std::to_string(frame);
            // Stops the whole test at the first difference. The cases share one random sequence,
            // so after a wrong count the later draws would no longer line up with the model and
            // would only add noise.
            ASSERT_EQ(emitter.particles.Size(), expected["counts"][frame].asUInt()) << where;
            spawned += emitter.particles.Size();
            const Json::Value& b = expected["boxes"][frame];
            if (b.isNull()) {
                EXPECT_EQ(box.min.w, 7.0f) << where << ": no step, the box is the caller's";
                continue;
            }
            const float got[6] = { box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z };
            for (int a = 0; a < 6; ++a)
                ExpectNear(got[a], b[a].asDouble(), where + " box " + std::to_string(a));
            EXPECT_EQ(box.min.w, 0.0f);
            EXPECT_EQ(box.max.w, BoundingBox::NoRadius);
        }
        const Json::Value& particles = expected["particles"];
        ASSERT_EQ(emitter.particles.Size(), particles.size());
        // Particles are paired with the model's by position in the list, so removing dead ones
        // must leave the survivors in the model's order as well.
        for (Json::ArrayIndex i = 0; i < particles.size(); ++i) {
            const Particle& p = emitter.particles[i];
            const Json::Value& e = particles[i];
            const std::string where = "case " + std::to_string(c) + " particle " + std::to_string(i);
            ExpectNear(p.position.x, e["position"][0].asDouble(), where + " x");
            ExpectNear(p.position.y, e["position"][1].asDouble(), where + " y");
            ExpectNear(p.position.z, e["position"][2].asDouble(), where + " z");
            ExpectNear(p.size, e["size"].asDouble(), where + " size");
            ExpectNear(p.speed, e["speed"].asDouble(), where + " speed");
            ExpectNear(p.rotation, e["rotation"].asDouble(), where + " rotation");
            // The colour is compared exactly, since a tolerance on the packed integer would mean
            // something different for each byte.
            EXPECT_EQ(p.packedColour, e["packedColour"].asUInt()) << where;
        }
    }
    // Without this, a reference file whose emitters produced next to nothing would pass with
    // hardly a particle compared.
    EXPECT_GT(spawned, 10000u) << "the cases must actually spawn";
}

// A definition that emits along the normal at a fixed rate, lifetime and speed.
ParticleEmitterDefinition Steady(float rate, float lifetime = 100.0f, float speed = 0.0f)
{
    ParticleEmitterDefinition def;
    // Equal minimum and maximum make the result independent of the random draws. The returned
    // definition replaces a whole one, so a case has to set its other fields after calling Steady.
    def.rateMin = def.rateMax = rate;
    def.lifetimeMin = def.lifetimeMax = lifetime;
    def.speedMin = def.speedMax = speed;
    def.sizeMin = def.sizeMax = 1.0f;
    return def;
}

void Triangle(ParticleEmitter& emitter, float y = 0.0f)
{
    // The order of the points sets the side the normal points to: (0, 0, 10) x (10, 0, 0) = (0,
    // 100, 0), which is +y. Swapping the last two would turn it to -y.
    emitter.SetPoints({ 0.0f, y, 0.0f }, { 0.0f, y, 10.0f }, { 10.0f, y, 0.0f });
}

TEST(ParticleEmitter, SubStepsSpawnTheWholeCountAndKeepTheFraction)
{
    const ParticleEmitterDefinition def = Steady(10.0f);
    ParticleEmitter emitter(def, nullptr, nullptr, nullptr);
    Triangle(emitter);
    // Set by hand so that the sums below start from a known value.
    emitter.spawnAccumulator = 0.0f;
    BoundingBox box = BoundingBox::Empty();
    // 0.05 s: steps of 0.02, 0.02 and 0.01 add 0.2, 0.2 and 0.1.
    (void)emitter.Update(box, 0.05f);
    EXPECT_NEAR(emitter.spawnAccumulator, 0.5f, 1e-6f);
    EXPECT_EQ(emitter.particles.Size(), 0u);
    (void)emitter.Update(box, 0.06f);
    // Three more steps of 0.02 add 0.6 to the 0.5 kept from before. The 1.1 reached gives one
    // particle and leaves 0.1.
    EXPECT_EQ(emitter.particles.Size(), 1u);
    EXPECT_NEAR(emitter.spawnAccumulator, 0.1f, 1e-5f);
    // Nothing but the level query for dt 0 or below; the box is left as it was.
    for (float dt : { 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN() }) {
        // The 5 in min.w shows whether the box was written. NaN is in the list because each
        // ordered comparison with it is false, so a check written as "dt <= 0" alone would let it
        // through.
        BoundingBox untouched = BoundingBox::Empty();
        untouched.min.w = 5.0f;
        (void)emitter.Update(untouched, dt);
        EXPECT_EQ(untouched.min.w, 5.0f);
        EXPECT_EQ(emitter.particles.Size(), 1u);
    }
}

TEST(ParticleEmitter, RulesOfTheStep)
{
    // One rule for each entry: setUp changes the definition and the emitter, one Update of dt
    // follows, then the count and the optional check are tested. The lambdas capture nothing,
    // which lets them convert to plain function pointers.
    struct Case {
        const char* what;
        void (*setUp)(ParticleEmitterDefinition&, ParticleEmitter&);
        float dt;
        size_t count;
        void (*check)(const ParticleEmitter&);
    };
    const Case cases[] = {
        { "2,048 particles spawn one more; 2,049 spawn none and lose the count",
          [](ParticleEmitterDefinition& d, ParticleEmitter& e) {
              // 5000 a second over 0.02 s asks for 100 particles. With 2048 present one is let in,
              // and the other 99 are dropped rather than carried over, which is why less than 1
              // stays in the accumulator.
              d = Steady(100.0f * 50.0f);
              Particle p;
              p.lifetime = 100.0f;
              for (int i = 0; i < 2048; ++i)
                  e.particles.PushBack(p);
          },
          0.02f, 2049, [](const ParticleEmitter& e) { EXPECT_LT(e.spawnAccumulator, 1.0f); } },
        { "a lifetime within the sub-step ends in the step that spawned it",
          [](ParticleEmitterDefinition& d, ParticleEmitter&) { d = Steady(50.0f, 0.02f); }, 0.02f, 0, nullptr },
        { "three equal points spawn nothing and keep the centre",
          [](ParticleEmitterDefinition& d, ParticleEmitter& e) {
              d = Steady(1000.0f);
              // 100 particles would be due in 0.1 s, but equal points span no area and so have no
              // normal. The centre still reads 0 rather than 5, so the step must give up before it
              // stores a new centre.
              e.SetPoints({ 5.0f, 5.0f, 5.0f }, { 5.0f, 5.0f, 5.0f }, { 5.0f, 5.0f, 5.0f });
          },
          0.1f, 0, [](const ParticleEmitter& e) { EXPECT_EQ(e.centre.x, 0.0f); } },
        { "no angles: particles leave along the unit normal",
          [](ParticleEmitterDefinition& d, ParticleEmitter&) { d = Steady(50.0f, 100.0f, 10.0f); }, 0.02f, 1,
          [](const ParticleEmitter& e) {
              EXPECT_NEAR(e.particles[0].direction.y, 1.0f, 1e-5f);
              EXPECT_NEAR(e.normal.y, 1.0f, 1e-5f);
          } },
        { "a direction beyond the limit is folded into the speed",
          [](ParticleEmitterDefinition& d, ParticleEmitter& e) {
              // A rate of 0 keeps new particles out, so only the one made by hand is stepped.
              d = Steady(0.0f);
              Particle p;
              p.lifetime = 100.0f;
              p.direction = { 40000.0f, 0.0f, 0.0f };
              p.speed = 1.0f;
              p.velocityChanged = 1;
              e.particles.PushBack(p);
          },
          0.01f, 1,
          [](const ParticleEmitter& e) {
              // The direction is halved and the speed doubled, so their product stays 40000 and
              // the particle moves 40000 x 0.01 = 400.
              EXPECT_EQ(e.particles[0].direction.x, 20000.0f);
              EXPECT_EQ(e.particles[0].speed, 2.0f);
              EXPECT_EQ(e.particles[0].position.x, 400.0f);
          } },
        { "colour fade end reached: the three upper bytes jump, the floats stay",
          [](ParticleEmitterDefinition& d, ParticleEmitter& e) {
              d = Steady(0.0f);
              d.colourFadeEnd = 0.5f;
              d.finalColour = 0xAABBCCDDu;
              Particle p;
              p.lifetime = 100.0f;
              p.age = 0.6f;
              p.channel3 = 10.0f;
              p.packedColour = 0x0A141E28u;
              p.colourFading = 1;
              e.particles.PushBack(p);
          },
          0.02f, 1,
          [](const ParticleEmitter& e) {
              // The age of 0.6 is past the fade end of 0.5, so AABBCC comes from the final colour
              // while the low byte keeps its own 28. channel3 stays at 10 although the top byte it
              // is packed into now reads AA, and the fade is switched off.
              EXPECT_EQ(e.particles[0].packedColour, 0xAABBCC28u);
              EXPECT_EQ(e.particles[0].channel3, 10.0f);
              EXPECT_EQ(e.particles[0].colourFading, 0);
          } },
        { "size grows until the change end, then takes the final size",
          [](ParticleEmitterDefinition& d, ParticleEmitter& e) {
              d = Steady(0.0f);
              d.sizeChangeEnd = 0.5f;
              d.sizeRate = 10.0f;
              d.finalSize = 7.0f;
              Particle young;
              young.lifetime = 100.0f;
              young.size = 1.0f;
              // Copied before the age is set, so the two differ only in age: 0 for the first, and
              // exactly the change end for the second.
              Particle old = young;
              old.age = 0.5f;
              e.particles.PushBack(young);
              e.particles.PushBack(old);
          },
          0.02f, 2,
          [](const ParticleEmitter& e) {
              // 1 + 10 x 0.02 = 1.2 for the young particle. The old one has already reached the
              // change end, so it takes 7 without growing first.
              EXPECT_FLOAT_EQ(e.particles[0].size, 1.2f);
              EXPECT_EQ(e.particles[1].size, 7.0f);
          } },
    };
    for (const Case& c : cases) {
        // The emitter refers to this definition instead of copying it, so what setUp writes after
        // construction still takes effect.
        ParticleEmitterDefinition def;
        ParticleEmitter emitter(def, nullptr, nullptr, nullptr);
        emitter.spawnAccumulator = 0.0f;
        // Comes before setUp, so that a case can replace the points with its own.
        Triangle(emitter);
        c.setUp(def, emitter);
        BoundingBox box = BoundingBox::Empty();
        (void)emitter.Update(box, c.dt);
        EXPECT_EQ(emitter.particles.Size(), c.count) << c.what;
        // The check runs only at the expected count, so the particles it indexes exist.
        if (c.check != nullptr && emitter.particles.Size() == c.count)
            c.check(emitter);
    }
}

TEST(ParticleEmitter, EffectorConeAndReachRules)
{
    // A particle at the effector's own position counts as one unit away; a second-list effector
    // passes its cone with a quarter of the cosine; a negative strength tests the opposite cone
    // but pushes with its own direction.
    struct Case {
        const char* what;
        bool secondList;
        float strength;
        Vector3f particle;
        float threshold;
        bool pushed;
    };
    // The particle at (1, 0, 1.732) is 2 units away with 1 of them along x, so its cosine to +x is
    // 1 / 2 = 0.5. That is short of 0.6 for the first list, while the second list compares 4 x 0.5
    // = 2 and passes.
    const Case cases[] = {
        { "at the effector: one unit away, inside the cone", false, 1.0f, { 0.0f, 0.0f, 0.0f }, -2.0f, true },
        { "first list, cosine 0.5 short of 0.6", false, 1.0f, { 1.0f, 0.0f, 1.7320508f }, 0.6f, false },
        { "second list, 4 x 0.5 passes 0.6", true, 1.0f, { 1.0f, 0.0f, 1.7320508f }, 0.6f, true },
        { "negative strength, particle ahead: outside the reversed cone", false, -1.0f, { 1.0f, 0.0f, 0.0f }, 0.5f,
          false },
        { "negative strength, particle behind: inside, pushed along +x", false, -1.0f, { -1.0f, 0.0f, 0.0f }, 0.5f,
          true },
    };
    for (const Case& c : cases) {
        ParticleEffectorDefinition effectorDefinition;
        effectorDefinition.index = 3.0f;
        effectorDefinition.length = c.strength;
        effectorDefinition.falloff = 1.0e6f;
        effectorDefinition.coneAngle = 1.0f;
        effectorDefinition.coneCosine = c.threshold;
        ParticleSystem system;
        // Placed at the origin and directed along +x with 10, so a particle's position is also its
        // offset from the effector.
        system.effectors.push_back({ &effectorDefinition, { 0.0f, 0.0f, 0.0f }, 10.0f, 0.0f });
        ParticleEmitterDefinition def = Steady(0.0f);
        (c.secondList ? def.list2 : def.list1).push_back(3);
        ParticleEmitter emitter(def, nullptr, &system, nullptr);
        Triangle(emitter);
        Particle p;
        p.lifetime = 100.0f;
        p.position = c.particle;
        emitter.particles.PushBack(p);
        BoundingBox box;
        (void)emitter.Update(box, 0.02f);
        ASSERT_EQ(emitter.particles.Size(), 1u) << c.what;
        // A push adds 10 x 0.02 = 0.2 to the direction, and the sign stays positive even for
        // negative strength. A particle that is not pushed keeps exactly 0, as nothing else acts
        // on it.
        EXPECT_EQ(emitter.particles[0].direction.x, c.pushed ? 10.0f * 0.02f : 0.0f) << c.what;
    }
}

TEST(ParticleEmitter, LevelCullingFollowsTheQueriedLevel)
{
    // The emitter at y = 300 lies between 260 and 500, which makes its level 1.
    const int32_t heights[4] = { 0, 260, 500, 700 };
    FixedTileQuery tiles(heights);
    ParticleRegistry registry;
    registry.tileQuery = &tiles;
    ParticleEmitterDefinition def = Steady(0.0f);
    def.upperLevel = -1;
    def.lowerLevel = -1;
    ParticleEmitter emitter(def, &registry, nullptr, nullptr);
    emitter.spawnAccumulator = 0.0f;
    // The height alone makes the tile change: 300 / 256 cuts to step 1, whereas the initial centre
    // is on step 0. x and z stay within tile 0.
    Triangle(emitter, 300.0f);
    tiles.failing = true;
    BoundingBox box;
    (void)emitter.Update(box, 0.02f);  // the first spawn step finds the centre on a new tile
    EXPECT_EQ(emitter.levelPending, 1);
    (void)emitter.Update(box, 0.02f);  // the query fails: culling stays off
    EXPECT_EQ(emitter.levelPending, 1);
    // A failed query leaves the level unset and the request pending, so the next Update asks
    // again.
    EXPECT_EQ(emitter.level, -1);
    tiles.failing = false;
    // These straddle both borders of level 1. The lower border belongs to the level and the upper
    // one does not: 260 and 499 stay, 259 and 500 go.
    for (float y : { 259.0f, 260.0f, 499.0f, 500.0f }) {
        Particle p;
        p.lifetime = 100.0f;
        p.position = { 1.0f, y, 1.0f };
        emitter.particles.PushBack(p);
    }
    (void)emitter.Update(box, 0.02f);
    EXPECT_EQ(emitter.level, 1);
    ASSERT_EQ(emitter.particles.Size(), 2u) << "below level 1's floor and at level 2's go";
    EXPECT_EQ(emitter.particles[0].position.y + emitter.particles[1].position.y, 759.0f);
    // The first Update only marks the level as pending. The second asks and fails, the third asks
    // and succeeds.
    EXPECT_EQ(tiles.queries, 2);
}

TEST(ParticleEmitter, BadInputReturnsWithoutFaults)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ParticleEffectorDefinition strong;
    strong.length = 1.0e38f;
    strong.falloff = FLT_MAX;
    strong.flagS = 1.0f;
    // The definition itself holds ordinary numbers; the NaN enters through the direction of the
    // effector that uses it.
    ParticleEffectorDefinition notANumber;
    notANumber.index = 1.0f;
    notANumber.falloff = FLT_MAX;
    ParticleSystem system;
    system.effectors.push_back({ &strong, { 1.0f, 0.0f, 1.0f }, 0.0f, 0.0f });
    system.effectors.push_back({ &notANumber, { 0.0f, 0.0f, 0.0f }, nan, 5.0f });
    ParticleRegistry registry;
    registry.forces.push_back({ { std::numeric_limits<float>::infinity(), 0.0f, 0.0f }, 0 });

    // 1e30 a second over 0.02 s is 2e28 particles, far more than an integer can hold. Converting
    // such a float is undefined in C++, so the count has to be limited before the conversion.
    ParticleEmitterDefinition def = Steady(1.0e30f, 100.0f, 10.0f);
    def.yawMax = 1.0f;
    def.pitchMin = nan;
    def.pitchMax = 1.0f;
    def.colourGradient = 0;
    // Ranges that break simple arithmetic: channel 3 lies wholly above 255, channel 2 runs
    // backwards and below zero, and channel 0 spans 2^32 - 1, which overflows an int32
    // subtraction.
    def.channel[3][0] = 300;
    def.channel[3][1] = 400;
    def.channel[2][0] = 200;
    def.channel[2][1] = -50;
    def.channel[0][0] = INT32_MIN;
    def.channel[0][1] = INT32_MAX;
    def.angularMin2 = def.angularMax2 = 1.0e38f;
    def.angularMin1 = 0.0f;
    def.angularMax1 = 1.0f;
    def.rotationSteps = std::numeric_limits<float>::infinity();
    // Only one force is registered, so index 7 points past the end of the list.
    def.forceIndices = { 0, 7 };
    def.list1 = { 0, 1 };
    def.list2 = { -1 };
    ParticleEmitter emitter(def, &registry, &system, nullptr);
    Triangle(emitter);
    BoundingBox box;
    // In steps of 0.02 s, 1e9 s would take 5e10 sub-steps and infinity would never end, so Update
    // must bound the time it works through.
    for (float dt : { 0.02f, 0.05f, 1.0e9f, std::numeric_limits<float>::infinity() })
        EXPECT_FALSE(emitter.Update(box, dt));
    // The one extra is the particle let in when the list stands exactly at the limit, as in the
    // first case of RulesOfTheStep.
    EXPECT_LE(emitter.particles.Size(), ParticleEmitter::kParticleLimit + 1);
    // Makes sure that the loop below has particles to look at.
    EXPECT_GT(emitter.particles.Size(), 0u);
    for (const Particle& p : emitter.particles) {
        EXPECT_EQ(p.packedColour >> 24, 255u) << "a channel minimum of 300 packs as 255";
        // The comparison is false for NaN too, so this also catches a channel that has stopped
        // being a number.
        EXPECT_LE(p.channel3, 255.0f);
    }
}

} // namespace
} // namespace hvn
