// Finalising models on the software renderer: the bytes of every buffer, the levels of detail
// kept, the low-precision quads, and failed buffer creation.

#include "WorldModels.h"
#include "core/PacketBuffer.h"
#include "gl/MainContextFixture.h"
#include "gl/VertexArray.h"
#include "models/Model.h"
#include "models/ModelAttributeTables.h"
#include "shaders/ShaderEffectId.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Parses the JSON in a static initialiser, so the file is read once and later callers share the
// same tree. A parse failure is therefore reported in the test that calls first; it is an EXPECT
// because the lambda has to return a value.
const Json::Value& Edits()
{
    static const Json::Value root = [] {
        Json::Value value;
        std::ifstream in(std::string(KILN_MODEL_EDITS) + "/model-edits.json");
        Json::CharReaderBuilder builder;
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
        return value;
    }();
    return root;
}

// Reads two hex digits per byte, so "01ff" gives 1 and 255. The bound i + 1 < size leaves out an
// unpaired last digit, and std::stoi throws if a pair does not start with a hex digit.
std::vector<uint8_t> Hex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Copies the elements' raw storage, padding included, so T must be trivially copyable. An empty
// list skips the memcpy because its data pointer may be null, which memcpy does not allow even for
// zero bytes.
template <typename T>
std::vector<uint8_t> BytesOf(const Vector<T>& list)
{
    std::vector<uint8_t> bytes(list.Size() * sizeof(T));
    if (!bytes.empty())
        std::memcpy(bytes.data(), list.Data(), bytes.size());
    return bytes;
}

// Tests call Decode, then Prepare, then Finalise on a local model, and compare what the buffers
// hold with the JSON or with bytes they saved beforehand.
class ModelRenderData : public test::MainContextFixture {
protected:
    // Returns void because the ASSERT macros need it. A failed ASSERT leaves this helper only; the
    // calling test carries on with whatever the model holds. `bytes` dies at the end of the call,
    // so nothing in the model may still point into it afterwards.
    void Decode(Model& model, const std::string& name)
    {
        std::vector<uint8_t> bytes = test::ReadModelFile(name + ".bin");
        PacketBuffer data = PacketBuffer::View(bytes.data(), bytes.size());
        ASSERT_EQ(model.Decode(data), ModelDecodeStatus::Decoded) << name;
    }

    // The usual finishing order before finalising.
    static void Prepare(Model& model)
    {
        model.SetPartsRenderFlag(0);
        model.ComputeBounds();
        // Produces the packed positions that the tests later read back from positionBuffer, so it
        // has to run before Finalise.
        model.QuantisePartPositions();
    }

    // Reads the full length of the buffer back from GL, so a comparison covers what was really
    // uploaded and its size, not the CPU lists it came from.
    std::vector<uint8_t> Contents(const GpuBuffer& buffer) { return ReadBack(buffer.Name(), buffer.Size()); }
};

// Checks both models against the reference data: stream contents, number of levels kept, index
// buffers and layouts, and then which CPU lists outlive Finalise.
TEST_F(ModelRenderData, MeshBuffersHoldThePackedPositionsAttributesAndKeptLevels)
{
    for (const char* name : {"cube", "sphere"}) {
        Model model;
        Decode(model, name);
        Prepare(model);
        MeshGeometry& g = *model.meshParts[0]->geometry;
        // Saved before Finalise, which empties g.attributes; afterwards there would be nothing
        // left to compare the buffer with.
        const std::vector<uint8_t> attributes = BytesOf(g.attributes);
        const Json::Value& expected = test::WorldModel(name)["mesh_parts"][0];
        ASSERT_TRUE(model.Finalise()) << name;
        EXPECT_EQ(model.state, ModelState::Finalised);

        // The packed positions as the reference packed them.
        for (const Json::Value& c : Edits()["bounds"]) {
            // Records with a scale describe a model that was resized first, which this test does
            // not do, so only the unscaled record for the same model applies.
            if (c["model"].asString() != name || !c["scale"].isNull())
                continue;
            std::vector<uint8_t> packed;
            for (const Json::Value& p : c["parts"][0]["packed"]) {
                for (int k = 0; k < 3; ++k) {
                    // Goes through int16_t to uint16_t to get the two's complement bits, then
                    // writes the low byte first: -2 becomes 0xFFFE and is stored as FE FF.
                    const auto v = uint16_t(int16_t(p[k].asInt()));
                    packed.push_back(uint8_t(v));
                    packed.push_back(uint8_t(v >> 8));
                }
                // Two single bytes follow the three 16-bit coordinates, which makes 8 bytes per
                // vertex with no padding. The second of them is the label slot.
                packed.push_back(uint8_t(p[3].asUInt()));
                packed.push_back(uint8_t(p[4].asUInt()));
            }
            EXPECT_EQ(Contents(g.positionBuffer), packed) << name;
        }
        EXPECT_EQ(Contents(g.attributeBuffer), attributes) << name;
        EXPECT_TRUE(g.attributes.IsEmpty()) << name;
        EXPECT_FALSE(g.packedPositions.IsEmpty()) << name;

        // The sphere's levels step by 1, 2 and 4 (then copies): only LOD 1 saves enough.
        const uint32_t kept = std::string(name) == "sphere" ? 2 : 1;
        EXPECT_EQ(g.indexListCount, kept) << name;
        for (uint32_t level = 0; level < kept; ++level) {
            std::vector<uint8_t> indices;
            // Each index is written as 16 bits, low byte first, so 300 (0x012C) becomes 2C 01.
            // This matches the GL_UNSIGNED_SHORT type expected below.
            for (const Json::Value& i : expected["index_lists"][level]) {
                indices.push_back(uint8_t(i.asUInt()));
                indices.push_back(uint8_t(i.asUInt() >> 8));
            }
            EXPECT_EQ(Contents(g.indexBuffers[level]), indices) << name << " level " << level;
            EXPECT_EQ(g.indexBuffers[level].IndexType(), uint32_t(GL_UNSIGNED_SHORT));
            EXPECT_EQ(g.indexBuffers[level].IndexCount(), expected["index_lists"][level].size());
            // Each kept level has its own layout. The layouts share the position stream (0) and
            // the attribute stream (1) and differ in the index buffer. They hold pointers to
            // members of this geometry, so they are valid only while it stays where it is.
            EXPECT_EQ(g.layouts[level].format, &ModelAttributeTables::Instance().mesh);
            EXPECT_EQ(g.layouts[level].indexBuffer, &g.indexBuffers[level]);
            EXPECT_EQ(g.layouts[level].vertexBuffers[0], &g.positionBuffer);
            EXPECT_EQ(g.layouts[level].vertexBuffers[1], &g.attributeBuffer);
        }
        // LOD 0's list stays for CPU users; the others are gone, as are the dropped levels.
        EXPECT_EQ(g.indexLists[0].Size(), expected["index_lists"][0].size());
        for (uint32_t level = 1; level < kMeshLevelCount; ++level)
            EXPECT_TRUE(g.indexLists[level].IsEmpty()) << name << " level " << level;
        // A dropped level must not own a GL buffer either, so its name stays 0.
        for (uint32_t level = kept; level < kMeshLevelCount; ++level)
            EXPECT_EQ(g.indexBuffers[level].Name(), 0u) << name << " level " << level;
    }
}

// A vertex array records the buffers that were bound when it was set up, so one cached before
// Finalise would not refer to the new buffers. Finalise has to drop it so that a later draw builds
// another.
TEST_F(ModelRenderData, LayoutsDropTheirCachedVertexArraysWhenTheirBuffersChange)
{
    Model model;
    Decode(model, "tree");
    Prepare(model);
    MeshGeometry& mesh = *model.meshParts[0]->geometry;
    QuadGeometry& quads = *model.quadParts[0]->geometry;
    // Plants a vertex array in one mesh layout and in the quad layout; without these the two
    // EXPECT_FALSE checks would pass even if Finalise dropped nothing.
    mesh.layouts[0].vertexArray = VertexArray::Make();
    quads.layout.vertexArray = VertexArray::Make();
    ASSERT_TRUE(model.Finalise());
    EXPECT_FALSE(mesh.layouts[0].vertexArray);
    EXPECT_FALSE(quads.layout.vertexArray);
    // The layout keeps the GL names of its buffers beside the pointers to them, and after Finalise
    // these must be the names just created.
    EXPECT_EQ(mesh.layouts[0].vertexBufferNames[0], mesh.positionBuffer.Name());
    EXPECT_EQ(mesh.layouts[0].vertexBufferNames[1], mesh.attributeBuffer.Name());
    EXPECT_EQ(mesh.layouts[0].indexBufferName, mesh.indexBuffers[0].Name());
    EXPECT_EQ(quads.layout.vertexBufferNames[0], quads.vertexBuffer.Name());
    EXPECT_EQ(quads.layout.indexBufferName, quads.indexBuffer.Name());
}

// A level stays only if it is enough smaller than the one before it, both as a ratio and as a
// number of indices. The cases sit on either side of each limit.
TEST_F(ModelRenderData, LevelsKeptByRatioAndSaving)
{
    struct Case {
        const char* name;
        // Index counts per level, beginning with LOD 0.
        std::vector<uint32_t> counts;
        uint32_t kept;
    };
    // At ratio 0.98 a saving of 60 indices is too little and 600 is enough, while at 0.99 even 600
    // does not help. In "copies dropped", 900 to 600 is kept, but the next 600 saves nothing over
    // the level before it. It would have passed if compared with LOD 0, so the comparison runs
    // from level to level.
    const Case cases[] = {
        {"one level", {300}, 1},
        {"ratio 0.98, 60 fewer", {3000, 2940}, 1},
        {"ratio 0.98, 600 fewer", {30000, 29400}, 2},
        {"ratio 0.99", {60000, 59400}, 1},
        {"copies dropped", {900, 600, 600, 600, 600}, 2},
        {"empty last level", {900, 0}, 1},
        {"three kept", {3000, 1500, 600}, 3},
    };
    for (const Case& c : cases) {
        Model model;
        model.meshParts.PushBack(MeshPartPool::Create(&model, 1));
        MeshGeometry& g = *model.meshParts[0]->geometry;
        // One attribute record and one position are enough to give both vertex buffers something
        // to hold. The index values play no part, since only the list lengths are checked.
        g.attributes.Resize(1);
        g.positions.PushBack(VertexPosition {1, 2, 3, 0, 0, {}});
        g.indexListCount = uint32_t(c.counts.size());
        for (size_t level = 0; level < c.counts.size(); ++level)
            g.indexLists[level].Resize(c.counts[level]);
        Prepare(model);
        ASSERT_TRUE(model.Finalise()) << c.name;
        EXPECT_EQ(g.indexListCount, c.kept) << c.name;
        // The kept levels are the leading ones, so buffer n still belongs to list n and has its
        // full count.
        for (uint32_t level = 0; level < c.kept; ++level)
            EXPECT_EQ(g.indexBuffers[level].IndexCount(), c.counts[level]) << c.name << " level " << level;
    }
}

// A part marked noRenderData does not make Finalise fail. It gets no buffers, and its CPU lists
// are released, including the packed positions and the LOD 0 indices that a drawn part keeps.
TEST_F(ModelRenderData, NoRenderDataPartsEndWithNothing)
{
    Model model;
    Decode(model, "character"); // its second part is a hull that is never drawn
    Prepare(model);
    ASSERT_TRUE(model.Finalise());
    const MeshGeometry& hull = *model.meshParts[1]->geometry;
    // Guards the test data: if the second part were an ordinary one, the checks below would fail
    // for a misleading reason.
    ASSERT_EQ(hull.noRenderData, 1);
    EXPECT_TRUE(hull.attributes.IsEmpty());
    EXPECT_TRUE(hull.packedPositions.IsEmpty());
    for (const Vector<uint16_t>& list : hull.indexLists)
        EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(hull.positionBuffer.Name(), 0u);
    EXPECT_EQ(hull.indexBuffers[0].Name(), 0u);
    // The exclusion is per part, so the drawn part of the same model still gets its buffers.
    EXPECT_NE(model.meshParts[0]->geometry->positionBuffer.Name(), 0u);
}

// Each record names a model, an offset and the expected result for each quad part. Finalise picks
// the short or the float vertex format per part, and the flag, the effect bit, the bytes and the
// layout format must all agree on that choice.
TEST_F(ModelRenderData, QuadBuffersAreTheReferenceBytesAndMarkLowPrecision)
{
    for (const Json::Value& c : Edits()["uploads"]) {
        const std::string what = c["model"].asString() + " moved " + c["offset"][0].asString() + " " +
                                 c["offset"][1].asString() + " " + c["offset"][2].asString();
        Model model;
        Decode(model, c["model"].asString());
        // Moved before Prepare, so that the bounds are computed from the moved model.
        model.Translate(c["offset"][0].asFloat(), c["offset"][1].asFloat(), c["offset"][2].asFloat());
        Prepare(model);
        ASSERT_TRUE(model.Finalise()) << what;
        ASSERT_EQ(model.quadParts.Size(), c["parts"].size());
        for (Json::ArrayIndex i = 0; i < c["parts"].size(); ++i) {
            const Json::Value& part = c["parts"][i];
            QuadBatchPart& quads = *model.quadParts[i];
            const QuadGeometry& g = *quads.geometry;
            const bool low = part["low_precision"].asBool();
            EXPECT_EQ(g.flags, low ? 1 : 0) << what;
            // Looks at every pass slot, not just those a quad draws in. BuildPartEffectSets is not
            // called here, so the bit must come from the steps above.
            for (const PassProgramSlot& entry : quads.renderData.passes)
                EXPECT_EQ(entry.allowed.Has(kEffectLowPrecision), low) << what;
            // A part without indices gets no vertex buffer, so there is nothing to read back and
            // the remaining checks are skipped.
            if (part["index_count"].asUInt() == 0) {
                EXPECT_EQ(g.vertexBuffer.Name(), 0u) << what;
                continue;
            }
            EXPECT_EQ(Contents(g.vertexBuffer), Hex(part["vertices"].asString())) << what;
            // Can be compared after Finalise because quads, unlike meshes, still have their full
            // index list then.
            EXPECT_EQ(Contents(g.indexBuffer), BytesOf(g.indices)) << what;
            EXPECT_EQ(g.indexBuffer.IndexCount(), part["index_count"].asUInt()) << what;
            const ModelAttributeTables& tables = ModelAttributeTables::Instance();
            EXPECT_EQ(g.layout.format, low ? &tables.shortQuads : &tables.floatQuads) << what;
            EXPECT_EQ(g.layout.indexBuffer, &g.indexBuffer) << what;
            EXPECT_FALSE(g.vertices.IsEmpty()) << what; // quads keep their CPU vertices
        }
    }
}

// GenBuffers answers no name from the given call on.
std::atomic<int32_t> g_namesLeft {0};
// Held in a global because the replacement is a plain function pointer and cannot capture
// anything. It must be set before the replacement is installed.
void (*g_realGenBuffers)(int32_t, uint32_t*) = nullptr;

// Signals failure the way the tests need it, by writing 0 for each requested name. Other GL calls
// are untouched.
void FailingGenBuffers(int32_t count, uint32_t* names)
{
    // fetch_sub returns the value before the subtraction. Starting from 2, the calls see 2, 1 and
    // 0, so two succeed and the third fails; the counter then goes negative and later calls fail
    // too. It counts calls, not the names asked for.
    if (g_namesLeft.fetch_sub(1) <= 0) {
        for (int32_t i = 0; i < count; ++i)
            names[i] = 0;
        return;
    }
    g_realGenBuffers(count, names);
}

// Finalise must be all or nothing. The sphere ends up with four buffers (positions, attributes and
// two index levels), so allowing 0 to 3 successful calls stops it at different points, and each
// time it must leave the model ready for another try.
TEST_F(ModelRenderData, AFailedBufferKeepsStateAndCpuDataAndASecondFinaliseSucceeds)
{
    for (int32_t names : {0, 1, 2, 3}) {
        Model model;
        Decode(model, "sphere");
        Prepare(model);
        // Set by hand to a known value, so that the check after the failure shows the state was
        // left alone.
        model.state = ModelState::AtlasMaterialBuilt;
        const MeshGeometry& g = *model.meshParts[0]->geometry;
        const size_t attributes = g.attributes.Size();
        const GlFunctions real = context->Gl();
        // A copy of the real table with one entry replaced, so everything but GenBuffers behaves
        // normally.
        GlFunctions failing = real;
        g_realGenBuffers = real.GenBuffers;
        g_namesLeft = names;
        failing.GenBuffers = FailingGenBuffers;
        context->ReplaceGlFunctions(failing);
        EXPECT_FALSE(model.Finalise()) << names;
        // Put back before the checks and before the second Finalise. The expectation above is an
        // EXPECT, not an ASSERT, so that this line is reached even if it fails.
        context->ReplaceGlFunctions(real);

        EXPECT_EQ(model.state, ModelState::AtlasMaterialBuilt) << names;
        EXPECT_EQ(g.attributes.Size(), attributes) << names;
        EXPECT_FALSE(g.packedPositions.IsEmpty()) << names;
        // A successful Finalise releases the LOD 1 list, so after a failure it must still be there
        // for the next attempt.
        EXPECT_FALSE(g.indexLists[1].IsEmpty()) << names;
        // Buffers created before the failing call must be given up as well: with names at 3, three
        // calls succeeded and every name still has to be 0.
        for (const IndexBuffer& buffer : g.indexBuffers)
            EXPECT_EQ(buffer.Name(), 0u) << names;
        EXPECT_EQ(g.positionBuffer.Name(), 0u) << names;
        EXPECT_EQ(g.attributeBuffer.Name(), 0u) << names;

        ASSERT_TRUE(model.Finalise()) << names;
        EXPECT_EQ(model.state, ModelState::Finalised);
        EXPECT_EQ(Contents(g.attributeBuffer).size(), attributes * sizeof(VertexAttributes));
    }
}

// Covers three copies: shared geometry, a deep copy whose source no longer has its attribute
// records, and a deep copy whose source still has them.
TEST_F(ModelRenderData, CopiesOfAFinalisedModel)
{
    Model source;
    Decode(source, "tree");
    Prepare(source);
    ASSERT_TRUE(source.Finalise());

    Model shared;
    // The copy uses the source's geometry and buffers, so it needs no upload and can be finalised
    // at once.
    EXPECT_TRUE(shared.InitCopy(source, ModelCopyMode::ShareGeometry));
    EXPECT_EQ(shared.state, ModelState::Finalised);

    // Finalising released the attribute records a deep copy would upload.
    Model deep;
    // The copy reports failure and stays one state short of Finalised, with no buffers of its own.
    EXPECT_FALSE(deep.InitCopy(source, ModelCopyMode::DeepCopy));
    EXPECT_EQ(deep.state, ModelState::AtlasMaterialBuilt);
    EXPECT_EQ(deep.meshParts[0]->geometry->positionBuffer.Name(), 0u);

    // A deep copy of a model that is finalised but still has its records builds its own buffers.
    Model kept;
    Decode(kept, "tree");
    Prepare(kept);
    // Sets the state without calling Finalise, so the model counts as finalised while its records
    // are still present and it owns no buffers.
    kept.state = ModelState::Finalised;
    Model copy;
    EXPECT_TRUE(copy.InitCopy(kept, ModelCopyMode::DeepCopy));
    EXPECT_EQ(copy.state, ModelState::Finalised);
    EXPECT_NE(copy.meshParts[0]->geometry->positionBuffer.Name(), 0u);
    EXPECT_NE(copy.quadParts[0]->geometry->vertexBuffer.Name(), 0u);
    // The copy uploads into its own geometry; the source must come out without buffers, as it went
    // in.
    EXPECT_EQ(kept.meshParts[0]->geometry->positionBuffer.Name(), 0u);
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

// Draws into a 64 x 64 colour target with a program that places a position scaled by uScale.
class PixelTarget {
public:
    // Needs a current GL context, as does the destructor. There is no depth attachment, since the
    // tests compare coverage only.
    PixelTarget()
    {
        glGenFramebuffers(1, &m_frameBuffer);
        glGenRenderbuffers(1, &m_colour);
        glBindRenderbuffer(GL_RENDERBUFFER, m_colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSize, kSize);
        glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_colour);
        // With w fixed at 1 there is no perspective. z is halved as well as scaled, which keeps it
        // further inside the clip range than x and y.
        const char* vertex = "#version 140\nin vec3 aVertexPosition;\nuniform float uScale;\n"
                             "void main() { gl_Position = vec4(aVertexPosition.xy * uScale, aVertexPosition.z * uScale * 0.5, 1.0); }\n";
        // A constant colour makes the images depend on coverage alone. Its red is full while the
        // clear colour's is 0, so red tells covered pixels from empty ones.
        const char* fragment = "#version 140\nout vec4 c;\nvoid main() { c = vec4(1.0, 0.5, 0.25, 1.0); }\n";
        m_program = glCreateProgram();
        for (auto [type, text] : {std::pair {GL_VERTEX_SHADER, vertex}, std::pair {GL_FRAGMENT_SHADER, fragment}}) {
            GLuint shader = glCreateShader(type);
            glShaderSource(shader, 1, &text, nullptr);
            glCompileShader(shader);
            glAttachShader(m_program, shader);
            // The shader is attached, so this only marks it; GL frees it when the program is
            // deleted.
            glDeleteShader(shader);
        }
        // Has to come before linking, which is when the location takes effect. Render and both
        // setup callbacks rely on location 0.
        glBindAttribLocation(m_program, 0, "aVertexPosition");
        glLinkProgram(m_program);
        glGenVertexArrays(1, &m_vertexArray);
    }

    ~PixelTarget()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteVertexArrays(1, &m_vertexArray);
        glDeleteProgram(m_program);
        glDeleteRenderbuffers(1, &m_colour);
        glDeleteFramebuffers(1, &m_frameBuffer);
    }

    // Clears, sets up the position attribute with `setup` and draws with `draw`; answers the pixels.
    template <typename Setup, typename Draw>
    std::vector<uint8_t> Render(float scale, Setup setup, Draw draw)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
        glViewport(0, 0, kSize, kSize);
        // Depth test and culling are switched off so that state left by earlier GL work, or the
        // winding of the triangles, cannot change the picture.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(m_program);
        glUniform1f(glGetUniformLocation(m_program, "uScale"), scale);
        // Bound before setup runs, because the attribute pointer and the index buffer binding are
        // recorded in the vertex array that is current at that moment.
        glBindVertexArray(m_vertexArray);
        setup();
        glEnableVertexAttribArray(0);
        draw();
        glDisableVertexAttribArray(0);
        glBindVertexArray(0);
        glUseProgram(0);
        // 64 x 64 pixels of 4 bytes make 16384 bytes. A row is 256 bytes, a multiple of the
        // default pack alignment of 4, so the rows are read without gaps.
        std::vector<uint8_t> pixels(size_t(kSize * kSize * 4));
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return pixels;
    }

    static constexpr int kSize = 64;

private:
    GLuint m_frameBuffer = 0;
    GLuint m_colour = 0;
    GLuint m_program = 0;
    GLuint m_vertexArray = 0;
};

// Draws the same sphere twice, from the finalised buffers and from the reference floats, and
// expects identical pixels. This ties together the packing, the position scale, the index buffer
// and the offsets in the attribute format.
TEST_F(ModelRenderData, TheFinalisedSphereDrawsLikeTheBuildersFloatTriangles)
{
    Model model;
    Decode(model, "sphere");
    Prepare(model);
    ASSERT_TRUE(model.Finalise());
    const MeshGeometry& g = *model.meshParts[0]->geometry;
    const VertexLayout& layout = g.layouts[0];
    ASSERT_NE(layout.format, nullptr);
    // Packed coordinates are integers that positionScale turns back into model units. Folding it
    // into the uniform gives both draws the same size, as the reference uses 0.009 on its floats
    // directly.
    const float scale = 0.009f * g.positionScale;

    PixelTarget target;
    // Through the layout: its format's position attribute over its stream buffer, its index buffer.
    const std::vector<uint8_t> ours = target.Render(
        scale,
        [&] {
            const VertexAttributeSet& format = *layout.format;
            ASSERT_STREQ(format.Attribute(0).name, "aVertexPosition_BoneLabel");
            const GpuBuffer& stream = *layout.vertexBuffers[format.Attribute(0).stream];
            glBindBuffer(GL_ARRAY_BUFFER, stream.Name());
            // Takes three shorts without normalising, so a stored 1000 reaches the shader as
            // 1000.0. Stride and offset come from the format, and the offset is passed as a
            // pointer because a buffer is bound.
            glVertexAttribPointer(0, 3, GL_SHORT, GL_FALSE, GLsizei(format.Stride(format.Attribute(0).stream)),
                                  reinterpret_cast<const void*>(uintptr_t(format.Offset(0))));
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, layout.indexBuffer->Name());
        },
        [&] {
            glDrawElements(GL_TRIANGLES, GLsizei(layout.indexBuffer->IndexCount()), GL_UNSIGNED_SHORT, nullptr);
        });

    // The builder's float positions expanded triangle by triangle, uploaded plainly.
    const Json::Value& part = test::WorldModel("sphere")["mesh_parts"][0];
    std::vector<float> triangles;
    // Resolves each index to its position, three floats per index, so the reference needs no index
    // buffer and its vertex count is triangles.size() / 3.
    for (const Json::Value& index : part["index_lists"][0]) {
        const Json::Value& p = part["positions"][index.asUInt()];
        for (int k = 0; k < 3; ++k)
            triangles.push_back(p[k].asFloat());
    }
    GLuint plain = 0;
    glGenBuffers(1, &plain);
    glBindBuffer(GL_ARRAY_BUFFER, plain);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(triangles.size() * sizeof(float)), triangles.data(), GL_STATIC_DRAW);
    // Reuses the target's vertex array: attribute 0 is pointed at the plain buffer, and the index
    // buffer left from the first draw is ignored by glDrawArrays.
    const std::vector<uint8_t> reference = target.Render(
        0.009f,
        [&] {
            glBindBuffer(GL_ARRAY_BUFFER, plain);
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        },
        [&] { glDrawArrays(GL_TRIANGLES, 0, GLsizei(triangles.size() / 3)); });
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &plain);

    // Counts pixels by their red byte. The two limits make sure that a pair of blank images, or of
    // completely filled ones out of 4096 pixels, cannot pass as equal.
    size_t covered = 0;
    for (size_t i = 0; i < reference.size(); i += 4)
        covered += reference[i] != 0 ? 1 : 0;
    EXPECT_GT(covered, 1000u); // the sphere fills much of the target
    EXPECT_LT(covered, size_t(PixelTarget::kSize * PixelTarget::kSize));
    EXPECT_EQ(ours, reference);
}

} // namespace
} // namespace hvn
