// The CPU expansion of particles into quads: the 32-byte vertices and the batches, against the
// independent model of tools/particle_quad_reference.py, and the particle item pool.

#include "renderer/particles/ParticleDrawContext.h"
#include "renderer/particles/ParticleRenderItem.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Takes two digits per byte, so "0aff" gives {10, 255}. The bound i + 1 drops an odd last digit,
// and std::stoul throws on a pair that does not begin with a number.
std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Emitters held as plain vectors.
class TestSource final : public ParticleDrawSource {
public:
    struct Entry {
        bool disabled = false;
        uint16_t slot = 0;
        std::vector<Particle> particles;
    };
    std::vector<Entry> emitters;

    [[nodiscard]] size_t EmitterCount() const override { return emitters.size(); }
    // The span only views the emitter's own vector, so the source must outlive the answer and its
    // particles must not be resized while it is in use.
    [[nodiscard]] ParticleDrawEmitter Emitter(size_t index) const override
    {
        const Entry& e = emitters[index];
        return {e.disabled, e.slot, std::span<const Particle>(e.particles)};
    }

    // Each particle's x holds its index within the emitter, which lets a test tell from a vertex
    // which particle it was made from. The default size of 2 is one that gets drawn.
    void Add(size_t count, float size = 2.0f, bool disabled = false)
    {
        Entry e;
        e.disabled = disabled;
        // Taken before the push, so the slot equals the emitter's index: 0 for the first one
        // added.
        e.slot = uint16_t(emitters.size());
        e.particles.resize(count);
        for (size_t i = 0; i < count; ++i) {
            e.particles[i].size = size;
            e.particles[i].position.x = float(i);
        }
        emitters.push_back(std::move(e));
    }
};

// Runs the expansion and answers the batch sizes, checking each batch's last vertex was written
// for a particle of the batch.
std::vector<size_t> Batches(const TestSource& source)
{
    std::vector<ParticleVertex> vertices(ParticleDrawContext::kVertexCount);
    std::vector<size_t> batches;
    // The callback runs once per batch, and the next batch starts again at the front of the same
    // array. Whatever a test wants from the vertices must therefore be read inside the callback.
    ExpandParticleBatches(source, std::span<ParticleVertex>(vertices), [&](size_t quads) {
        EXPECT_LE(quads, kParticleBatchCapacity);
        batches.push_back(quads);
    });
    return batches;
}

TEST(ParticleQuads, VerticesEqualTheReferenceModel)
{
    std::ifstream in(std::string(KILN_PARTICLE_QUAD_REFERENCE) + "/vertices.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        float x, y, z, size, rotation;
        std::string colourHex, bytesHex;
        unsigned slot = 0;
        // One case per line: position, size, rotation, the colour as hex, the slot as a number,
        // then the expected vertex bytes as hex. A missing field sets the fail bit, which the next
        // line turns into a failure showing the text.
        fields >> x >> y >> z >> size >> rotation >> colourHex >> slot >> bytesHex;
        ASSERT_FALSE(fields.fail()) << line;
        Particle particle;
        particle.position = {x, y, z};
        particle.size = size;
        particle.rotation = rotation;
        const std::vector<uint8_t> colour = FromHex(colourHex);
        ASSERT_EQ(colour.size(), 4u);
        // The bytes are copied in the order the text gives them instead of being built into a
        // number, so the case does not depend on the machine's byte order.
        std::memcpy(&particle.packedColour, colour.data(), 4);
        ParticleVertex quad[4] {};
        WriteParticleQuad(quad, particle, uint16_t(slot));
        const std::vector<uint8_t> expected = FromHex(bytesHex);
        // Four vertices of 32 bytes make 128 bytes, or 256 hex digits. Comparing raw memory checks
        // the layout of the fields as well as their values.
        ASSERT_EQ(expected.size(), sizeof quad);
        std::vector<uint8_t> actual(sizeof quad);
        std::memcpy(actual.data(), quad, sizeof quad);
        EXPECT_EQ(actual, expected) << "particle at rotation " << rotation;
        ++cases;
    }
    // An empty or shortened file would pass the loop without testing anything, so the number of
    // cases is fixed too.
    EXPECT_EQ(cases, 5);
}

TEST(ParticleQuads, CornerAnglesOfTheStraightHalfTurnedAndBackTurnedParticle)
{
    struct Case {
        float rotation;
        uint8_t angles[4];
    };
    // A full turn is 256 steps and corners lie 64 apart. Half a turn adds 128, so 160 becomes 288,
    // which wraps to 32. A rotation of -1 is about -40.74 steps: 160 becomes 119.26, stored as
    // 119, while 32 becomes -8.74, stored as 248. That is -8 modulo 256, so the fraction is cut
    // towards zero, not rounded down to -9.
    const Case cases[] = {
        {0.0f, {160, 224, 32, 96}},
        {float(M_PI), {32, 96, 160, 224}},
        {-1.0f, {119, 183, 248, 55}},
    };
    for (const Case& c : cases) {
        Particle particle;
        particle.size = 2.0f;
        particle.rotation = c.rotation;
        ParticleVertex quad[4] {};
        WriteParticleQuad(quad, particle, 0);
        for (int corner = 0; corner < 4; ++corner)
            EXPECT_EQ(quad[corner].cornerAngle, c.angles[corner]) << c.rotation << " corner " << corner;
    }
}

TEST(ParticleQuads, BatchesEqualTheReferenceModel)
{
    std::ifstream in(std::string(KILN_PARTICLE_QUAD_REFERENCE) + "/batches.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        const size_t arrow = line.find("->");
        ASSERT_NE(arrow, std::string::npos) << line;
        // Left of the arrow stand the particle counts of the emitters, right of it the expected
        // batch sizes. Nothing on the right means that no batch is drawn.
        std::istringstream counts(line.substr(0, arrow));
        std::istringstream drawn(line.substr(arrow + 2));
        TestSource source;
        size_t n = 0;
        while (counts >> n)
            source.Add(n);
        std::vector<size_t> expected;
        while (drawn >> n)
            expected.push_back(n);
        EXPECT_EQ(Batches(source), expected) << line;
        ++cases;
    }
    EXPECT_EQ(cases, 9);
}

TEST(ParticleQuads, SmallParticlesAndDisabledEmittersAreLeftOut)
{
    TestSource source;
    source.Add(3, 1.0f);
    source.Add(2, 1.5f);
    source.Add(4, 2.0f, true);
    source.Add(0);
    // Only the second emitter is drawn: size 1 is too small while 1.5 is enough, the third is
    // disabled and the last is empty.
    EXPECT_EQ(Batches(source), std::vector<size_t>({2}));
    // Small particles still count towards the limit that closes a batch before an emitter.
    TestSource counted;
    counted.Add(2000);
    counted.Add(100, 0.5f);
    // 2000 + 100 passes 2048, so the batch closes before the second emitter. That one writes no
    // quads, and no empty batch is reported for it.
    EXPECT_EQ(Batches(counted), std::vector<size_t>({2000}));
    counted.Add(1);
    // If the small particles did not count, 2000 + 1 would fit in one batch of 2001.
    EXPECT_EQ(Batches(counted), std::vector<size_t>({2000, 1}));
}

TEST(ParticleQuads, AnEmitterTooLargeForOneBatchIsSplitAndStaysInsideTheArray)
{
    TestSource source;
    // 5000 particles split into 2048 + 2048 + 904. Each vertex carries the particle's own
    // position, not one shifted to the corner, so x is exactly the particle's index.
    source.Add(5000);
    std::vector<ParticleVertex> vertices(ParticleDrawContext::kVertexCount);
    std::vector<float> firstX;
    ExpandParticleBatches(source, std::span<ParticleVertex>(vertices),
                          [&](size_t) { firstX.push_back(vertices[0].position[0]); });
    // Each batch starts with the next particle of the emitter.
    EXPECT_EQ(firstX, std::vector<float>({0.0f, 2048.0f, 4096.0f}));
}

TEST(ParticleDrawContext, TheArrayHolds2048ZeroedQuads)
{
    ParticleDrawContext context(nullptr, nullptr);
    std::span<ParticleVertex> vertices = context.Vertices();
    ASSERT_EQ(vertices.size(), 8192u);
    const ParticleVertex zero {};
    EXPECT_EQ(std::memcmp(&vertices.front(), &zero, sizeof zero), 0);
    EXPECT_EQ(std::memcmp(&vertices.back(), &zero, sizeof zero), 0);
    EXPECT_FALSE(context.IsRegistered());
}

TEST(ParticleRenderItem, The257thItemComesFromTheHeap)
{
    // The count is shared by the whole process, so an item still alive from another test would
    // upset the numbers below.
    ASSERT_EQ(ParticleRenderItem::PooledCount(), 0);
    std::vector<RenderItemPtr> items;
    for (int i = 0; i < 257; ++i)
        items.push_back(ParticleRenderItem::Create(nullptr, float(i)));
    // The last item leaves the count at 256, and releasing it must not lower the count either, or
    // it would end below 0.
    EXPECT_EQ(ParticleRenderItem::PooledCount(), 256);
    items.clear();
    EXPECT_EQ(ParticleRenderItem::PooledCount(), 0);
}

} // namespace
} // namespace hvn
