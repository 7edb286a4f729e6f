// The shared geometry of the world: its vertex formats and sphere against an independent python3
// model, and its GPU objects, pool of read-backs, restore and failures on a real context.

#include "renderer/SharedGeometry.h"

#include "gl/GlStateShadow.h"
#include "gl/GpuBuffer.h"
#include "gl/MainContextFixture.h"
#include "gl/RecyclePools.h"
#include "gl/RenderContext.h"
#include "gl/TextureReadback.h"
#include "gl/VertexAttributeFormats.h"
#include "gl/VertexLayout.h"
#include "gl/VertexLayoutRegistry.h"
#include "core/SortedIdTable.h"
#include "support/TreePaths.h"

#include <GL/glew.h>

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

// One "format" line of the reference file. `offsets` and `hashes` run parallel, entry i of both
// describing attribute i, and both strides are present even when the format uses a single stream.
struct ReferenceFormat {
    int32_t streams = 0;
    uint32_t strides[2] {};
    uint32_t hash = 0;
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> hashes;
};

// The whole reference file in memory. The counts come from the "sphere" line and the lists from
// their own lines, so a test can check one against the other and notice a file that was cut short.
struct Reference {
    std::map<std::string, ReferenceFormat> formats;
    // Each row is the position x, y, z followed by the normal x, y, z, the same order as the
    // floats in the light set's vertex buffer.
    std::vector<std::array<float, 6>> vertices;
    std::vector<uint32_t> indices;
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
};

// Parses the file once, on the first call, and hands every later caller the same object. A file
// that does not open gives empty containers and zero counts, which the size checks in both
// SharedLayouts tests turn into failures.
const Reference& LoadReference()
{
    static const Reference reference = [] {
        Reference made;
        std::ifstream in(std::filesystem::path(KILN_SHARED_GEOMETRY_REFERENCE) / "shared-geometry.txt");
        std::string line;
        while (std::getline(in, line)) {
            // The first word of a line chooses how the rest is read, so lines of different kinds
            // may come in any order. Lines with another first word are skipped.
            std::istringstream fields(line);
            std::string kind;
            fields >> kind;
            if (kind == "format") {
                std::string name;
                ReferenceFormat format;
                size_t count = 0;
                // The attribute count stands last among the fixed fields because both lists must
                // be resized before the loops below can fill them.
                fields >> name >> format.streams >> format.strides[0] >> format.strides[1] >> format.hash >> count;
                format.offsets.resize(count);
                format.hashes.resize(count);
                for (uint32_t& offset : format.offsets)
                    fields >> offset;
                // The line holds all offsets first and then all hashes, not pairs, so the two
                // loops cannot be merged into one.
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
                // Reads until the line runs out and appends, so the indices may be spread over
                // several "i" lines as long as the lines keep their order.
                uint32_t index = 0;
                while (fields >> index)
                    made.indices.push_back(index);
            }
        }
        return made;
    }();
    return reference;
}

// Compares a filled attribute set with its reference line, field by field before the combined
// hash, so that a failure points at the attribute that moved rather than only at the hash.
void ExpectFormat(const VertexAttributeSet& format, const ReferenceFormat& expected)
{
    EXPECT_EQ(format.StreamCount(), expected.streams);
    EXPECT_EQ(format.Stride(0), expected.strides[0]);
    EXPECT_EQ(format.Stride(1), expected.strides[1]);
    // Guards the indexing of `offsets` and `hashes` below. An ASSERT in a helper leaves only the
    // helper, so the calling test still runs on after it fails.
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
    // Plain function pointers are enough because the two lambdas capture nothing. They are there
    // only to fix the flag that gives the billboard its float or short variant.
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
    // A local registry, apart from the singleton the fixture below creates, so nothing but this
    // test's own sets can be found in it.
    VertexLayoutRegistry registry;
    for (const auto& [name, fill] : cases) {
        SCOPED_TRACE(name);
        // Stops here with the format's name in the trace; without it, at() below would throw for a
        // name the file does not have.
        ASSERT_EQ(reference.formats.count(name), 1u);
        VertexAttributeSet first;
        fill(first);
        ExpectFormat(first, reference.formats.at(name));
        // A second set with the same attributes finds the first one's entry.
        VertexAttributeSet second;
        fill(second);
        registry.Register(first);
        registry.Register(second);
        // The address matters, not just a hit: the lookup by the second set's hash must give the
        // first object. The registry refers to the caller's set, so the entry has to go before
        // `first` leaves scope at the end of the iteration.
        EXPECT_EQ(registry.Find(second.Hash()), &first);
        registry.Unregister(first);
    }
    // Each format was registered twice but unregistered once. An empty registry therefore shows
    // that the second registration added no entry of its own.
    EXPECT_TRUE(registry.Entries().empty());
}

TEST(SharedLayouts, SphereMatchesTheModel)
{
    const Reference& reference = LoadReference();
    Vec3Array positions;
    Vec3Array normals;
    BuildSphereVertices(positions, normals, SceneLightSet::kSegments, SceneLightSet::kRings);
    // 422 fits 30 segments and 15 rings: two poles and 14 rows of 30 vertices, 2 + 14 * 30.
    ASSERT_EQ(reference.vertexCount, 422u);
    ASSERT_EQ(positions.Count(), size_t(reference.vertexCount));
    ASSERT_EQ(reference.vertices.size(), positions.Count());
    for (size_t k = 0; k < positions.Count(); ++k) {
        const std::array<float, 6>& v = reference.vertices[k];
        // Positions and normals come in separate arrays, while the reference has them in one row
        // of six, so they are joined here before the comparison. Floats get a small tolerance; the
        // indices further down must match exactly.
        const float got[6] = {positions[k].x, positions[k].y, positions[k].z, normals[k].x, normals[k].y, normals[k].z};
        for (size_t c = 0; c < 6; ++c)
            ASSERT_NEAR(got[c], v[c], 1e-6) << "vertex " << k << " component " << c;
    }

    std::vector<uint32_t> indices;
    BuildSphereIndices(indices, 0, SceneLightSet::kSegments, SceneLightSet::kRings);
    // A closed triangle surface with 422 vertices has 2 * 422 - 4 = 840 triangles, which makes
    // 2520 indices.
    ASSERT_EQ(reference.indexCount, 2520u);
    EXPECT_EQ(indices, reference.indices);

    // The base is added to every index; spheres too small to close write nothing.
    std::vector<uint32_t> based {7};
    BuildSphereIndices(based, 100, 30, 15);
    // The vector already held one element, so 2521 shows that the builder appends instead of
    // clearing. The new indices start at based[1], which is why the loop compares based[i + 1]
    // with indices[i] + 100.
    ASSERT_EQ(based.size(), 2521u);
    for (size_t i = 0; i < indices.size(); ++i)
        ASSERT_EQ(based[i + 1], indices[i] + 100);
    // One case without segments and two with too few rings. Zero rings is tried as well as one
    // because the counts are unsigned, where zero minus one wraps round to a huge number.
    for (const auto& [segments, rings] : {std::pair {0u, 15u}, std::pair {30u, 1u}, std::pair {30u, 0u}}) {
        std::vector<uint32_t> none;
        BuildSphereIndices(none, 0, segments, rings);
        EXPECT_TRUE(none.empty()) << segments << " " << rings;
    }
}

// Gives each test a current GL context, the registry singleton and a fresh table of texture units,
// and takes them down in the opposite order.
class SharedGeometryTest : public test::MainContextFixture {
protected:
    // The base class comes first because it sets up the context the tests work in. The registry
    // must exist before a test calls Create(), since the geometry's formats are looked up in this
    // instance afterwards.
    void SetUp() override
    {
        MainContextFixture::SetUp();
        (void)VertexLayoutRegistry::CreateInstance();
        units.Reset(16);
    }

    // The base class goes last, so the registry and the buffer pools are destroyed while the
    // fixture's context is still there. Objects local to a test body are already gone by now.
    void TearDown() override
    {
        VertexLayoutRegistry::DestroyInstance();
        VertexBufferPool::DestroyInstance();
        IndexBufferPool::DestroyInstance();
        MainContextFixture::TearDown();
    }

    // Reads `count` elements of a GL buffer back as type T. T must be trivially copyable, as the
    // bytes are copied straight into the values. The copy takes its length from what ReadBack
    // returned, so that must not exceed count * sizeof(T).
    template <typename T>
    std::vector<T> Contents(uint32_t name, size_t count)
    {
        const std::vector<uint8_t> bytes = ReadBack(name, uint32_t(count * sizeof(T)));
        std::vector<T> values(count);
        std::memcpy(values.data(), bytes.data(), bytes.size());
        return values;
    }

    // Passed to each SharedGeometry, which enters its texture ids here. A test that builds several
    // geometries resets it in between, so that the slot numbers start from 0 again.
    SortedIdTable units;
};

TEST_F(SharedGeometryTest, BuildsEveryObjectWithItsUnitsFormatsAndBuffers)
{
    for (const bool reflection : {false, true}) {
        SCOPED_TRACE(reflection);
        // Without the reset the second pass would meet the ids of the first, and the expected
        // numbers below, which count from 0, would no longer apply.
        units.Reset(16);
        SharedGeometry geometry(units, reflection);
        ASSERT_TRUE(geometry.Create());

        // Water takes 10 to 13 first, then the material ids every other kind shares.
        std::vector<uint32_t> water {0, 1, 2, 3};
        if (reflection)
            water.push_back(4);
        EXPECT_EQ(geometry.Water().textureUnits, water);
        EXPECT_EQ(units.Find(SharedTextureIds::kWaterReflection) != SortedIdTable::kNoSlot, reflection);
        // The two shared slots follow directly after water's. Without reflection water has 0 to 3
        // and these are 4 and 5; with it water has 0 to 4 and these are 5 and 6.
        const std::array<uint32_t, 2> material {uint32_t(water.size()), uint32_t(water.size() + 1)};
        EXPECT_EQ(geometry.Terrain().textureUnits, material);
        EXPECT_EQ(geometry.Particles().textureUnits, material);
        EXPECT_EQ(geometry.Meshes().textureUnits, material);
        EXPECT_EQ(geometry.Billboards().textureUnits, material);

        VertexLayoutRegistry& registry = *VertexLayoutRegistry::Instance();
        // Each hash must lead to this geometry's own set and not to an equal one from elsewhere.
        // On the second pass that also depends on the Release() at the end of the first.
        for (const VertexAttributeSet* format : geometry.Formats())
            EXPECT_EQ(registry.Find(format->Hash()), format);

        // Quad i of the particle buffer is (b + 2, b + 1, b, b + 3, b + 2, b) with b = 4i.
        IndexBuffer& particles = geometry.Particles().indexBuffer;
        ASSERT_NE(particles.Name(), 0u);
        EXPECT_EQ(particles.IndexType(), uint32_t(GL_UNSIGNED_SHORT));
        const std::vector<uint16_t> quads = Contents<uint16_t>(particles.Name(), ParticleGeometry::kMaxIndices);
        // Samples the start, the middle and the last quad. Quad 9000 has b = 36000, beyond the
        // signed 16-bit range, so its indices are right only if they are kept as unsigned values.
        for (const uint32_t quad : {0u, 1u, 9000u, ParticleGeometry::kQuads - 1}) {
            const uint32_t b = 4 * quad;
            const std::vector<uint16_t> expected {uint16_t(b + 2), uint16_t(b + 1), uint16_t(b), uint16_t(b + 3),
                                                  uint16_t(b + 2), uint16_t(b)};
            EXPECT_EQ(std::vector<uint16_t>(quads.begin() + 6 * quad, quads.begin() + 6 * quad + 6), expected) << quad;
        }

        ScatteringQuad& quad = geometry.Scattering();
        ASSERT_NE(quad.buffer.Name(), 0u);
        // All 128 bytes must read back as zero, so creating the buffer has to give it defined
        // contents and not just storage.
        EXPECT_EQ(Contents<uint8_t>(quad.buffer.Name(), 128), std::vector<uint8_t>(128, 0));
        // The layout points at members of the same quad object, so it is usable only while that
        // object lives and stays where it is.
        EXPECT_EQ(quad.layout.format, &quad.format);
        EXPECT_EQ(quad.layout.vertexBuffers[0], &quad.buffer);
        EXPECT_FALSE(quad.depthStencil.depthWrite);
        EXPECT_EQ(quad.depthStencil.depthFunction, uint32_t(GL_LEQUAL));

        // The sphere's buffers hold the model's rows and indices.
        SceneLightSet& lights = geometry.LightSet();
        const Reference& reference = LoadReference();
        // 422 rows of six floats, position then normal. Float c of vertex k is at k * 6 + c.
        const std::vector<float> rows = Contents<float>(lights.VertexBuffer().Name(), 422 * 6);
        for (size_t k = 0; k < 422; ++k)
            for (size_t c = 0; c < 6; ++c)
                ASSERT_NEAR(rows[k * 6 + c], reference.vertices[k][c], 1e-6) << k << " " << c;
        EXPECT_EQ(Contents<uint32_t>(lights.Indexes().Name(), 2520), reference.indices);

        // The references taken above stay valid after this, because Release() empties the objects
        // while `geometry` itself still exists. That is what allows the names to be checked for 0
        // afterwards.
        geometry.Release();
        for (const VertexAttributeSet* format : geometry.Formats())
            EXPECT_EQ(registry.Find(format->Hash()), nullptr);
        EXPECT_EQ(particles.Name(), 0u);
        EXPECT_EQ(quad.buffer.Name(), 0u);
        EXPECT_TRUE(lights.AllReadbacks().empty());
    }
}

// Each of the nine formats bound through the render context, one buffer per stream: GL reports
// every fed attribute at its index enabled, reading its stream's buffer with the component count,
// type and normalisation of its format row, at the python model's stride and offset.
TEST_F(SharedGeometryTest, EveryFormatBindsItsAttributesAsTheModelLaysThemOut)
{
    SharedGeometry geometry(units, false);
    ASSERT_TRUE(geometry.Create());
    const Reference& reference = LoadReference();
    // Paired with Formats() by position alone, so this list must keep the order in which that
    // array returns its formats.
    const char* const names[] = {"water",          "terrain",        "terrainPosition",
                                 "particle",       "mesh",           "billboardFloat",
                                 "billboardShort", "scatteringQuad", "lightVolume"};
    const std::array<const VertexAttributeSet*, 9> formats = geometry.Formats();
    for (size_t f = 0; f < formats.size(); ++f) {
        SCOPED_TRACE(names[f]);
        const VertexAttributeSet& format = *formats[f];
        const ReferenceFormat& expected = reference.formats.at(names[f]);
        ASSERT_EQ(size_t(format.Count()), expected.offsets.size());
        // Every stream gets a buffer of its own, so an attribute that reads the wrong stream shows
        // up as a wrong buffer name. The buffers are never drawn from; their size and contents
        // play no part in the checks.
        std::array<GpuBuffer, 8> buffers;
        VertexLayout layout;
        layout.format = &format;
        for (int32_t stream = 0; stream < format.StreamCount(); ++stream) {
            ASSERT_TRUE(buffers[size_t(stream)].CreateVertexBuffer(256, nullptr));
            layout.vertexBuffers[size_t(stream)] = &buffers[size_t(stream)];
        }
        context->Shadow().ApplyVertexInput(*context, &layout);
        int32_t fed = 0;
        for (int32_t i = 0; i < format.Count(); ++i) {
            const VertexAttributeDesc& attribute = format.Attribute(i);
            SCOPED_TRACE(attribute.name);
            // An attribute's index in the format is its GL location. Attributes that are not fed
            // keep their index too, so the ones after them do not move up.
            const auto location = GLuint(i);
            GLint enabled = 0;
            glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
            // Such an attribute must be left disabled, and its remaining state is not looked at.
            if (attribute.usage == VertexAttributeDesc::kUsageNotFed) {
                EXPECT_EQ(enabled, GL_FALSE);
                continue;
            }
            EXPECT_EQ(enabled, GL_TRUE);
            ++fed;
            const VertexAttributeFormat& row = VertexAttributeFormats()[attribute.format];
            GLint size = 0;
            GLint type = 0;
            GLint normalised = 0;
            GLint stride = 0;
            GLint buffer = 0;
            glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
            glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
            glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &normalised);
            glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
            glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
            // With a buffer bound to the attribute, GL returns the byte offset into that buffer in
            // the form of a pointer, hence the cast to an integer for the comparison.
            void* pointer = nullptr;
            glGetVertexAttribPointerv(location, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
            EXPECT_EQ(size, row.componentCount);
            EXPECT_EQ(GLuint(type), row.componentType);
            EXPECT_EQ(normalised != 0, attribute.normalised);
            EXPECT_EQ(uint32_t(stride), expected.strides[attribute.stream]);
            EXPECT_EQ(GLuint(buffer), buffers[attribute.stream].Name());
            EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer), uintptr_t(expected.offsets[size_t(i)]));
        }
        // A format whose attributes were all skipped as not fed would otherwise pass without a
        // single layout check.
        EXPECT_GT(fed, 0);
        // Unbinds the layout while it and its buffers still exist, as both are destroyed at the
        // end of this iteration. The error check after it covers all GL calls made for this
        // format.
        context->Shadow().ApplyVertexInput(*context, nullptr);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    geometry.Release();
}

// A 64 x 64 picture of a sphere, its colour the normal (n + 1) / 2, tilted so that both poles'
// rows show: drawn from the light set's buffers through the format bound by the render context,
// or from the python model's arrays in plain GL. RGBA read back, rows bottom-up.
struct SphereDrawGl {
    GLuint program = 0;
    GLuint colour = 0;
    GLuint depth = 0;
    GLuint frameBuffer = 0;

    SphereDrawGl()
    {
        // Turns the sphere about the x axis with cosine 0.8 and sine 0.6, then scales x and y by
        // 0.8 and depth by 0.5 to keep it inside the clip volume. The point (0, 1, 0), for
        // instance, lands at y = 0.64 and depth 0.3.
        const char* vertexText = "#version 150\nin vec3 aPos;\nin vec3 aNormal;\nout vec3 vColour;\n"
                                 "void main() { gl_Position = vec4(0.8 * aPos.x, 0.8 * (0.8 * aPos.y - 0.6 * aPos.z), "
                                 "0.5 * (0.6 * aPos.y + 0.8 * aPos.z), 1.0); vColour = aNormal * 0.5 + 0.5; }\n";
        const char* fragmentText = "#version 150\nin vec3 vColour;\nout vec4 fragColour;\n"
                                   "void main() { fragColour = vec4(vColour, 1.0); }\n";
        // Compile errors are not looked at here: a shader that failed to compile makes the link
        // fail, and Linked() reports that.
        auto compile = [](GLenum kind, const char* text) {
            const GLuint shader = glCreateShader(kind);
            glShaderSource(shader, 1, &text, nullptr);
            glCompileShader(shader);
            return shader;
        };
        program = glCreateProgram();
        const GLuint stages[2] = {compile(GL_VERTEX_SHADER, vertexText), compile(GL_FRAGMENT_SHADER, fragmentText)};
        for (GLuint stage : stages)
            glAttachShader(program, stage);
        // The light-volume format feeds the position at index 0 and the normal at index 1.
        glBindAttribLocation(program, 0, "aPos");
        glBindAttribLocation(program, 1, "aNormal");
        // Must come after the glBindAttribLocation calls, since bound locations take effect only
        // at the next link.
        glLinkProgram(program);
        // Only marks the shaders for deletion; GL keeps them as long as they are attached to the
        // program.
        for (GLuint stage : stages)
            glDeleteShader(stage);
        glGenTextures(1, &colour);
        glBindTexture(GL_TEXTURE_2D, colour);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // Only level 0 has storage. Limiting the range to it makes the texture complete without
        // mipmaps.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, 64, 64);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glGenFramebuffers(1, &frameBuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    // Needs the context to be current. The object is local to the test body, so it goes before the
    // fixture's TearDown().
    ~SphereDrawGl()
    {
        glDeleteFramebuffers(1, &frameBuffer);
        glDeleteRenderbuffers(1, &depth);
        glDeleteTextures(1, &colour);
        glDeleteProgram(program);
    }

    // Answers for the whole setup and not just the program: the frame buffer must be complete as
    // well, and it has to be bound for a moment to be asked.
    [[nodiscard]] bool Linked() const
    {
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
        const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return linked == GL_TRUE && complete;
    }

    // Clears, runs `draw` (which binds the vertex input and issues the indexed draw) and reads back.
    template <typename Draw>
    std::vector<uint8_t> Picture(Draw&& draw)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
        glViewport(0, 0, 64, 64);
        // glClear obeys the scissor and the write masks, so these are set before it. Setting every
        // state here also keeps both pictures comparable, whatever the render context left behind.
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        // The clear alpha is 0 and the fragment shader writes 1, so after the read-back alpha
        // tells covered pixels from background.
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glUseProgram(program);
        // Called with the program, target and depth test in place. The callback has to bind its
        // own vertex input, and that binding is left for the caller to undo.
        draw();
        std::vector<uint8_t> pixels(64 * 64 * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glUseProgram(0);
        glDisable(GL_DEPTH_TEST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return pixels;
    }
};

// The light-volume sphere drawn on llvmpipe from the light set's own buffers and format equals the
// python model's arrays drawn in plain GL: the same pixels covered, the same normals' colours.
TEST_F(SharedGeometryTest, TheSphereDrawsAsThePythonArraysDrawnInPlainGl)
{
    SharedGeometry geometry(units, false);
    ASSERT_TRUE(geometry.Create());
    SceneLightSet& lights = geometry.LightSet();
    SphereDrawGl gl;
    ASSERT_TRUE(gl.Linked());

    VertexLayout layout;
    layout.format = &lights.Format();
    layout.vertexBuffers[0] = &lights.VertexBuffer();
    layout.indexBuffer = &lights.Indexes();
    layout.RefreshBufferNames();
    // The draw call below names GL_UNSIGNED_INT itself and does not ask the buffer, so the stored
    // type has to agree with it.
    ASSERT_EQ(lights.Indexes().IndexType(), uint32_t(GL_UNSIGNED_INT));
    ASSERT_EQ(lights.Indices().size(), 2520u);
    const std::vector<uint8_t> ours = gl.Picture([&] {
        context->Shadow().ApplyVertexInput(*context, &layout);
        glDrawElements(GL_TRIANGLES, GLsizei(lights.Indices().size()), GL_UNSIGNED_INT, nullptr);
    });
    // Takes our layout off again before the second picture, which sets up its vertex input with
    // direct GL calls.
    context->Shadow().ApplyVertexInput(*context, nullptr);

    const Reference& reference = LoadReference();
    std::vector<float> rows;
    for (const std::array<float, 6>& v : reference.vertices)
        rows.insert(rows.end(), v.begin(), v.end());
    GLuint arrays = 0;
    GLuint buffers[2] = {0, 0};
    glGenVertexArrays(1, &arrays);
    glGenBuffers(2, buffers);
    // Bound before the buffers because the index buffer binding and the attribute pointers are
    // stored in the vertex array object.
    glBindVertexArray(arrays);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(rows.size() * sizeof(float)), rows.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(reference.indices.size() * sizeof(uint32_t)),
                 reference.indices.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    // A row is six floats, so the stride is 6 * 4 = 24 bytes and the normal starts after three
    // floats, at byte 12.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 24, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(12));
    const std::vector<uint8_t> plain =
        gl.Picture([&] { glDrawElements(GL_TRIANGLES, GLsizei(reference.indices.size()), GL_UNSIGNED_INT, nullptr); });
    glBindVertexArray(0);
    glDeleteBuffers(2, buffers);
    glDeleteVertexArrays(1, &arrays);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // Two empty pictures would also be equal, so coverage is counted too. The disc's radius is 0.8
    // * 32 = 25.6 pixels, about 2059 of the 4096 pixels; the limit of 1800 leaves room for the
    // flat-sided outline.
    size_t covered = 0;
    // Counts differing components, not pixels: one pixel can add up to four.
    size_t differing = 0;
    for (size_t i = 0; i < plain.size(); i += 4) {
        covered += plain[i + 3] != 0 ? 1 : 0;
        for (size_t c = 0; c < 4; ++c)
            differing += ours[i + c] != plain[i + c] ? 1 : 0;
    }
    // A disc of radius 0.8 of the half-width: about half the picture.
    EXPECT_GT(covered, 1800u);
    EXPECT_EQ(differing, 0u);
    geometry.Release();
}

TEST_F(SharedGeometryTest, LightSetPoolsItsOwnReadbacksOnceAndDestroysOthers)
{
    SharedGeometry geometry(units, false);
    ASSERT_TRUE(geometry.Create());
    SceneLightSet& lights = geometry.LightSet();
    ASSERT_EQ(lights.AllReadbacks().size(), 9u);
    ASSERT_EQ(lights.FreeReadbacks().size(), 9u);
    // At the start every read-back is free, and both lists hold the same references in the same
    // order.
    EXPECT_EQ(lights.AllReadbacks(), lights.FreeReadbacks());
    ASSERT_NE(lights.DepthFrameBuffer(), nullptr);
    EXPECT_EQ(lights.DepthFrameBuffer()->Width(), 96u);
    EXPECT_EQ(lights.DepthFrameBuffer()->Height(), 16u);
    for (const SceneLightSet::ReadbackRef& readback : lights.AllReadbacks()) {
        // One layer of 96 by 16 pixels at four bytes each, 6144 bytes.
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
    // Remove() empties the reference it is given, so a second one is needed to look at the
    // read-back afterwards.
    SceneLightSet::ReadbackRef alias = borrowed;
    // A copy started by the borrower leaves a fence, which the return deletes.
    ASSERT_TRUE(device->Caps().syncObjects);
    // The fence count below is asserted only with sync objects available and in a mode other than
    // MapTexture.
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
    // Keeps the object alive past Remove(). The slot can then be seen to have lost its target,
    // which shows that the return itself destroys it and does not wait for the last reference to
    // go.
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
    // The addresses are kept to be compared after the restore. Equal pointers and an unchanged
    // count show that the sphere was not built again into new arrays.
    const SphereVector* positions = lights.Positions().Data();
    const SphereVector* normals = lights.Normals().Data();
    const uint8_t* rows = lights.Vertices().Data();
    const std::vector<float> before = Contents<float>(lights.VertexBuffer().Name(), 422 * 6);

    geometry.ReleaseDeviceResources();
    EXPECT_EQ(lights.VertexBuffer().Name(), 0u);
    geometry.RestoreDeviceResources();
    // The outcome of the restore is read from LastResult(), as the call above is not used for a
    // value.
    EXPECT_TRUE(geometry.LastResult());
    EXPECT_EQ(lights.Positions().Data(), positions);
    EXPECT_EQ(lights.Normals().Data(), normals);
    EXPECT_EQ(lights.Vertices().Data(), rows);
    EXPECT_EQ(lights.Positions().Count(), 422u);

    // Asks GL itself whether the names are live. A non-zero name in the wrapper would not prove
    // that, since it could be left over from before the release.
    const GlFunctions& gl = context->Gl();
    EXPECT_TRUE(gl.IsBuffer(lights.VertexBuffer().Name()));
    EXPECT_TRUE(gl.IsBuffer(lights.Indexes().Name()));
    EXPECT_TRUE(gl.IsBuffer(geometry.Particles().indexBuffer.Name()));
    EXPECT_TRUE(gl.IsBuffer(geometry.Scattering().buffer.Name()));
    // Exact equality without a tolerance, because the same stored rows are uploaded a second time.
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
    // A failure to provoke and the number of read-backs that must exist in spite of it.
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
    // The index counts from 0, so 2 is the third read-back. The two made before it stay, which is
    // where the expected count of 2 comes from.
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
        // Has to be set before Create(), the call that is meant to fail.
        geometry.SetFailurePoints(c.failures);
        EXPECT_FALSE(geometry.Create());
        SceneLightSet& lights = geometry.LightSet();
        EXPECT_EQ(lights.AllReadbacks().size(), c.readbacks);
        // The read-backs made before a failure are all in the free list too, so the pool stays
        // consistent even when it is only partly filled.
        EXPECT_EQ(lights.FreeReadbacks().size(), c.readbacks);
        // The buffers not named still exist.
        EXPECT_EQ(geometry.Scattering().buffer.Name() != 0, !c.failures.scatteringBuffer);
        // The name must be non-zero exactly when this failure was not asked for. As this is
        // checked in every case, a failed read-back ends only the making of further read-backs and
        // leaves the buffers in place.
        EXPECT_EQ(lights.Indexes().Name() != 0, !c.failures.lightSet.indexBuffer);
        EXPECT_EQ(geometry.Particles().indexBuffer.Name() != 0, !c.failures.particleIndices);
        EXPECT_NE(lights.VertexBuffer().Name(), 0u);
        EXPECT_NE(lights.DepthFrameBuffer(), nullptr);
    }
}

} // namespace
} // namespace hvn
