// The shared geometry of the world: its vertex formats and sphere against an independent python3
// model, and its GPU objects, pool of read-backs, restore and failures on a real context.

#include "renderer/SharedGeometry.h"

#include "gl/MainContextFixture.h"
#include "gl/RecyclePools.h"
#include "gl/TextureReadback.h"
#include "gl/VertexLayoutRegistry.h"
#include "core/SortedIdTable.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

struct ReferenceFormat {
    int32_t streams = 0;
    uint32_t strides[2] {};
    uint32_t hash = 0;
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> hashes;
};

struct Reference {
    std::map<std::string, ReferenceFormat> formats;
    std::vector<std::array<float, 6>> vertices;
    std::vector<uint32_t> indices;
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
};

const Reference& LoadReference()
{
    static const Reference reference = [] {
        Reference made;
        std::ifstream in(std::filesystem::path(KILN_SHARED_GEOMETRY_REFERENCE) / "shared-geometry.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string kind;
            fields >> kind;
            if (kind == "format") {
                std::string name;
                ReferenceFormat format;
                size_t count = 0;
                fields >> name >> format.streams >> format.strides[0] >> format.strides[1] >> format.hash >> count;
                format.offsets.resize(count);
                format.hashes.resize(count);
                for (uint32_t& offset : format.offsets)
                    fields >> offset;
                for (uint32_t& hash : format.hashes)
                    fields >> hash;
                made.formats[name] = format;
            } else if (kind == "sphere") {
                fields >> made.vertexCount >> made.indexCount;
            } else if (kind == "v") {
                std::array<float, 6> v {};
                for (float& value : v)
                    fields >> value;
                made.vertices.push_back(v);
            } else if (kind == "i") {
                uint32_t index = 0;
                while (fields >> index)
                    made.indices.push_back(index);
            }
        }
        return made;
    }();
    return reference;
}

void ExpectFormat(const VertexAttributeSet& format, const ReferenceFormat& expected)
{
    EXPECT_EQ(format.StreamCount(), expected.streams);
    EXPECT_EQ(format.Stride(0), expected.strides[0]);
    EXPECT_EQ(format.Stride(1), expected.strides[1]);
    ASSERT_EQ(size_t(format.Count()), expected.offsets.size());
    for (int32_t i = 0; i < format.Count(); ++i) {
        EXPECT_EQ(format.Offset(i), expected.offsets[size_t(i)]) << format.Attribute(i).name;
        EXPECT_EQ(format.Attribute(i).hash, expected.hashes[size_t(i)]) << format.Attribute(i).name;
    }
    EXPECT_EQ(format.Hash(), expected.hash);
}

TEST(SharedLayouts, EveryFormatMatchesTheModelAndEqualFormatsShareOneRegistryEntry)
{
    const Reference& reference = LoadReference();
    ASSERT_EQ(reference.formats.size(), 9u);
    using Filler = void (*)(VertexAttributeSet&);
    const std::pair<const char*, Filler> cases[] = {
        {"water", &SharedLayouts::FillWater},
        {"terrain", &SharedLayouts::FillTerrain},
        {"terrainPosition", &SharedLayouts::FillTerrainPositionOnly},
        {"particle", &SharedLayouts::FillParticle},
        {"mesh", &SharedLayouts::FillMesh},
        {"billboardFloat", [](VertexAttributeSet& f) { SharedLayouts::FillBillboard(f, false); }},
        {"billboardShort", [](VertexAttributeSet& f) { SharedLayouts::FillBillboard(f, true); }},
        {"scatteringQuad", &SharedLayouts::FillScatteringQuad},
        {"lightVolume", &SharedLayouts::FillLightVolume},
    };
    VertexLayoutRegistry registry;
    for (const auto& [name, fill] : cases) {
        SCOPED_TRACE(name);
        ASSERT_EQ(reference.formats.count(name), 1u);
        VertexAttributeSet first;
        fill(first);
        ExpectFormat(first, reference.formats.at(name));
        // A second set with the same attributes finds the first one's entry.
        VertexAttributeSet second;
        fill(second);
        registry.Register(first);
        registry.Register(second);
        EXPECT_EQ(registry.Find(second.Hash()), &first);
        registry.Unregister(first);
    }
    EXPECT_TRUE(registry.Entries().empty());
}

TEST(SharedLayouts, SphereMatchesTheModel)
{
    const Reference& reference = LoadReference();
    Vec3Array positions;
    Vec3Array normals;
    BuildSphereVertices(positions, normals, SceneLightSet::kSegments, SceneLightSet::kRings);
    ASSERT_EQ(reference.vertexCount, 422u);
    ASSERT_EQ(positions.Count(), size_t(reference.vertexCount));
    ASSERT_EQ(reference.vertices.size(), positions.Count());
    for (size_t k = 0; k < positions.Count(); ++k) {
        const std::array<float, 6>& v = reference.vertices[k];
        const float got[6] = {positions[k].x, positions[k].y, positions[k].z, normals[k].x, normals[k].y, normals[k].z};
        for (size_t c = 0; c < 6; ++c)
            ASSERT_NEAR(got[c], v[c], 1e-6) << "vertex " << k << " component " << c;
    }

    std::vector<uint32_t> indices;
    BuildSphereIndices(indices, 0, SceneLightSet::kSegments, SceneLightSet::kRings);
    ASSERT_EQ(reference.indexCount, 2520u);
    EXPECT_EQ(indices, reference.indices);

    // The base is added to every index; spheres too small to close write nothing.
    std::vector<uint32_t> based {7};
    BuildSphereIndices(based, 100, 30, 15);
    ASSERT_EQ(based.size(), 2521u);
    for (size_t i = 0; i < indices.size(); ++i)
        ASSERT_EQ(based[i + 1], indices[i] + 100);
    for (const auto& [segments, rings] : {std::pair {0u, 15u}, std::pair {30u, 1u}, std::pair {30u, 0u}}) {
        std::vector<uint32_t> none;
        BuildSphereIndices(none, 0, segments, rings);
        EXPECT_TRUE(none.empty()) << segments << " " << rings;
    }
}

class SharedGeometryTest : public test::MainContextFixture {
protected:
    void SetUp() override
    {
        MainContextFixture::SetUp();
        (void)VertexLayoutRegistry::CreateInstance();
        units.Reset(16);
    }

    void TearDown() override
    {
        VertexLayoutRegistry::DestroyInstance();
        VertexBufferPool::DestroyInstance();
        IndexBufferPool::DestroyInstance();
        MainContextFixture::TearDown();
    }

    template <typename T>
    std::vector<T> Contents(uint32_t name, size_t count)
    {
        const std::vector<uint8_t> bytes = ReadBack(name, uint32_t(count * sizeof(T)));
        std::vector<T> values(count);
        std::memcpy(values.data(), bytes.data(), bytes.size());
        return values;
    }

    SortedIdTable units;
};

TEST_F(SharedGeometryTest, BuildsEveryObjectWithItsUnitsFormatsAndBuffers)
{
    for (const bool reflection : {false, true}) {
        SCOPED_TRACE(reflection);
        units.Reset(16);
        SharedGeometry geometry(units, reflection);
        ASSERT_TRUE(geometry.Create());

        // Water takes 10 to 13 first, then the material ids every other kind shares.
        std::vector<uint32_t> water {0, 1, 2, 3};
        if (reflection)
            water.push_back(4);
        EXPECT_EQ(geometry.Water().textureUnits, water);
        EXPECT_EQ(units.Find(SharedTextureIds::kWaterReflection) != SortedIdTable::kNoSlot, reflection);
        const std::array<uint32_t, 2> material {uint32_t(water.size()), uint32_t(water.size() + 1)};
        EXPECT_EQ(geometry.Terrain().textureUnits, material);
        EXPECT_EQ(geometry.Particles().textureUnits, material);
        EXPECT_EQ(geometry.Meshes().textureUnits, material);
        EXPECT_EQ(geometry.Billboards().textureUnits, material);

        VertexLayoutRegistry& registry = *VertexLayoutRegistry::Instance();
        for (const VertexAttributeSet* format : geometry.Formats())
            EXPECT_EQ(registry.Find(format->Hash()), format);

        // Quad i of the particle buffer is (b + 2, b + 1, b, b + 3, b + 2, b) with b = 4i.
        IndexBuffer& particles = geometry.Particles().indexBuffer;
        ASSERT_NE(particles.Name(), 0u);
        EXPECT_EQ(particles.IndexType(), uint32_t(GL_UNSIGNED_SHORT));
        const std::vector<uint16_t> quads = Contents<uint16_t>(particles.Name(), ParticleGeometry::kMaxIndices);
        for (const uint32_t quad : {0u, 1u, 9000u, ParticleGeometry::kQuads - 1}) {
            const uint32_t b = 4 * quad;
            const std::vector<uint16_t> expected {uint16_t(b + 2), uint16_t(b + 1), uint16_t(b), uint16_t(b + 3),
                                                  uint16_t(b + 2), uint16_t(b)};
            EXPECT_EQ(std::vector<uint16_t>(quads.begin() + 6 * quad, quads.begin() + 6 * quad + 6), expected) << quad;
        }

        ScatteringQuad& quad = geometry.Scattering();
        ASSERT_NE(quad.buffer.Name(), 0u);
        EXPECT_EQ(Contents<uint8_t>(quad.buffer.Name(), 128), std::vector<uint8_t>(128, 0));
        EXPECT_EQ(quad.layout.format, &quad.format);
        EXPECT_EQ(quad.layout.vertexBuffers[0], &quad.buffer);
        EXPECT_FALSE(quad.depthStencil.depthWrite);
        EXPECT_EQ(quad.depthStencil.depthFunction, uint32_t(GL_LEQUAL));

        // The sphere's buffers hold the model's rows and indices.
        SceneLightSet& lights = geometry.LightSet();
        const Reference& reference = LoadReference();
        const std::vector<float> rows = Contents<float>(lights.VertexBuffer().Name(), 422 * 6);
        for (size_t k = 0; k < 422; ++k)
            for (size_t c = 0; c < 6; ++c)
                ASSERT_NEAR(rows[k * 6 + c], reference.vertices[k][c], 1e-6) << k << " " << c;
        EXPECT_EQ(Contents<uint32_t>(lights.Indexes().Name(), 2520), reference.indices);

        geometry.Release();
        for (const VertexAttributeSet* format : geometry.Formats())
            EXPECT_EQ(registry.Find(format->Hash()), nullptr);
        EXPECT_EQ(particles.Name(), 0u);
        EXPECT_EQ(quad.buffer.Name(), 0u);
        EXPECT_TRUE(lights.AllReadbacks().empty());
    }
}

TEST_F(SharedGeometryTest, LightSetPoolsItsOwnReadbacksOnceAndDestroysOthers)
{
    SharedGeometry geometry(units, false);
    ASSERT_TRUE(geometry.Create());
    SceneLightSet& lights = geometry.LightSet();
    ASSERT_EQ(lights.AllReadbacks().size(), 9u);
    ASSERT_EQ(lights.FreeReadbacks().size(), 9u);
    EXPECT_EQ(lights.AllReadbacks(), lights.FreeReadbacks());
    ASSERT_NE(lights.DepthFrameBuffer(), nullptr);
    EXPECT_EQ(lights.DepthFrameBuffer()->Width(), 96u);
    EXPECT_EQ(lights.DepthFrameBuffer()->Height(), 16u);
    for (const SceneLightSet::ReadbackRef& readback : lights.AllReadbacks()) {
        EXPECT_EQ(readback->Size(), 96u * 16u * 4u);
        for (size_t i = 0; i < readback->SlotCount(); ++i) {
            FrameBuffer* target = readback->SlotFrameBuffer(i)->Get();
            ASSERT_NE(target, nullptr);
            EXPECT_NE(target->Name(), 0u);
            EXPECT_EQ(target->Width(), 96u);
        }
    }

    // Borrowed and given back twice: pooled once, the second return finds the slot empty.
    SceneLightSet::ReadbackRef borrowed = lights.TakeFree();
    ASSERT_TRUE(borrowed);
    EXPECT_EQ(lights.FreeReadbacks().size(), 8u);
    SceneLightSet::ReadbackRef alias = borrowed;
    // A copy started by the borrower leaves a fence, which the return deletes.
    ASSERT_TRUE(device->Caps().syncObjects);
    ASSERT_NE(borrowed->GetMode(), TextureReadback::Mode::MapTexture);
    borrowed->Start();
    EXPECT_EQ(borrowed->InsertedFenceCount(), 1u);
    lights.Remove(borrowed);
    EXPECT_EQ(alias->InsertedFenceCount(), 0u);
    EXPECT_FALSE(borrowed);
    lights.Remove(borrowed);
    EXPECT_EQ(lights.FreeReadbacks().size(), 9u);
    // A second holder of the same pooled read-back does not enter it twice.
    lights.Remove(alias);
    EXPECT_EQ(lights.FreeReadbacks().size(), 9u);

    // One made on demand is destroyed on return, in neither list.
    SceneLightSet::ReadbackRef extra;
    ASSERT_TRUE(lights.CreateLightBuffer(extra));
    SceneLightSet::ReadbackRef watcher = extra;
    FrameBuffer* extraTarget = watcher->SlotFrameBuffer(0)->Get();
    ASSERT_NE(extraTarget, nullptr);
    lights.Remove(extra);
    EXPECT_FALSE(extra);
    EXPECT_EQ(watcher->SlotFrameBuffer(0)->Get(), nullptr);
    EXPECT_EQ(lights.AllReadbacks().size(), 9u);
    EXPECT_EQ(lights.FreeReadbacks().size(), 9u);
}

TEST_F(SharedGeometryTest, RestoreReusesTheSphereArraysAndMakesLiveObjectsAgain)
{
    SharedGeometry geometry(units, false);
    ASSERT_TRUE(geometry.Create());
    SceneLightSet& lights = geometry.LightSet();
    const SphereVector* positions = lights.Positions().Data();
    const SphereVector* normals = lights.Normals().Data();
    const uint8_t* rows = lights.Vertices().Data();
    const std::vector<float> before = Contents<float>(lights.VertexBuffer().Name(), 422 * 6);

    geometry.ReleaseDeviceResources();
    EXPECT_EQ(lights.VertexBuffer().Name(), 0u);
    geometry.RestoreDeviceResources();
    EXPECT_TRUE(geometry.LastResult());
    EXPECT_EQ(lights.Positions().Data(), positions);
    EXPECT_EQ(lights.Normals().Data(), normals);
    EXPECT_EQ(lights.Vertices().Data(), rows);
    EXPECT_EQ(lights.Positions().Count(), 422u);

    const GlFunctions& gl = context->Gl();
    EXPECT_TRUE(gl.IsBuffer(lights.VertexBuffer().Name()));
    EXPECT_TRUE(gl.IsBuffer(lights.Indexes().Name()));
    EXPECT_TRUE(gl.IsBuffer(geometry.Particles().indexBuffer.Name()));
    EXPECT_TRUE(gl.IsBuffer(geometry.Scattering().buffer.Name()));
    EXPECT_EQ(Contents<float>(lights.VertexBuffer().Name(), 422 * 6), before);
    ASSERT_EQ(lights.AllReadbacks().size(), 9u);
    for (const SceneLightSet::ReadbackRef& readback : lights.AllReadbacks())
        EXPECT_TRUE(gl.IsFramebuffer(readback->SlotFrameBuffer(0)->Get()->Name()));
    VertexLayoutRegistry& registry = *VertexLayoutRegistry::Instance();
    for (const VertexAttributeSet* format : geometry.Formats())
        EXPECT_EQ(registry.Find(format->Hash()), format);
}

TEST_F(SharedGeometryTest, EachFailureMakesTheResultFalseAndOnlyAReadbackStopsTheRest)
{
    struct Case {
        const char* what;
        SharedGeometry::FailurePoints failures;
        size_t readbacks;
    };
    SharedGeometry::FailurePoints scattering;
    scattering.scatteringBuffer = true;
    SharedGeometry::FailurePoints sphereIndices;
    sphereIndices.lightSet.indexBuffer = true;
    SharedGeometry::FailurePoints thirdReadback;
    thirdReadback.lightSet.readback = 2;
    SharedGeometry::FailurePoints particles;
    particles.particleIndices = true;
    const Case cases[] = {
        {"scattering-quad buffer", scattering, 9},
        {"sphere index buffer", sphereIndices, 9},
        {"particle index buffer", particles, 9},
        {"third read-back", thirdReadback, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        units.Reset(16);
        SharedGeometry geometry(units, false);
        geometry.SetFailurePoints(c.failures);
        EXPECT_FALSE(geometry.Create());
        SceneLightSet& lights = geometry.LightSet();
        EXPECT_EQ(lights.AllReadbacks().size(), c.readbacks);
        EXPECT_EQ(lights.FreeReadbacks().size(), c.readbacks);
        // The buffers not named still exist.
        EXPECT_EQ(geometry.Scattering().buffer.Name() != 0, !c.failures.scatteringBuffer);
        EXPECT_EQ(lights.Indexes().Name() != 0, !c.failures.lightSet.indexBuffer);
        EXPECT_EQ(geometry.Particles().indexBuffer.Name() != 0, !c.failures.particleIndices);
        EXPECT_NE(lights.VertexBuffer().Name(), 0u);
        EXPECT_NE(lights.DepthFrameBuffer(), nullptr);
    }
}

} // namespace
} // namespace hvn
