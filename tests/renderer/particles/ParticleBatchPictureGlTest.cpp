// A particle batch drawn on llvmpipe against the picture tools/particle_picture_reference.py works
// out on its own: the batch's emitters (one hidden, one particle too small) are expanded on the
// CPU through the batch's draw source into the particle vertex layout and drawn with the particle
// program; every pixel away from a quad's outline equals the model's.
#include "core/Vector.h"
#include "models/ParticleBatch.h"
#include "renderer/particles/ParticleSubmission.h"
#include "shaders/ProgramCatalogue.h"
#include "shaders/ProgramImageFixture.h"
#include "support/TreePaths.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

// The order matches attribute locations 0 to 4 as DrawParticleQuads sets them up; the two must
// change together.
const std::vector<const char*> kParticlePictureAttributes = {"aVertexPosition", "aParticleSize", "aVertexColour",
                                                             "aMaterialSettingsSlotXY_Rotation", "aParticleUV"};

Json::Value ParticlePictureReference()
{
    std::ifstream in(std::string(KILN_PARTICLE_PICTURE) + "/particle-picture.json");
    Json::Value doc;
    in >> doc;
    return doc;
}

// Supplies what a particle draw needs beyond the image fixture: the program, its textures and the
// quads. The program must be in use before WhiteAtlas runs, because glUniform calls act on the
// current program.
class ParticleBatchPictureGlTest : public test::ProgramImageFixture {
protected:
    GLuint ParticleProgram()
    {
        const DeviceCapabilities caps = test::ImageDevice(test::Device::Desktop);
        const ShaderEffectSet effects = test::EffectsFromNames("VIEW_TRANSFORMS");
        const ProgramCatalogue& catalogue = ProgramCatalogue::Instance();
        return Program(catalogue.Vertex(11)->Generate(effects, caps), catalogue.Fragment(11)->Generate(effects, caps),
                       kParticlePictureAttributes);
    }

    // A white atlas on unit 0 and, on unit 1, a settings texture whose slot 0 is a texture of one
    // cell, so that every corner of every slot samples 1.
    void WhiteAtlas(GLuint program)
    {
        const std::vector<uint8_t> atlas(size_t(64) * 64 * 4, 255);
        NewTexture(GL_TEXTURE_2D, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, atlas.data());
        std::vector<uint8_t> settings(size_t(128) * 128 * 4, 0);
        // With four bytes to a texel, byte 4 is the red channel of the second texel in the first
        // row; the other bytes stay 0.
        settings[4] = 1;
        NewTexture(GL_TEXTURE_2D, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 128, 128, 0, GL_RGBA, GL_UNSIGNED_BYTE, settings.data());
        glUniform1i(glGetUniformLocation(program, "uTextureAtlas"), 0);
        glUniform1i(glGetUniformLocation(program, "uTextureAtlasSettings"), 1);
        glUniform4f(glGetUniformLocation(program, "uAtlasMeta"), 16.0f, 4.0f, 1.0f / 64.0f, 0.0f);
    }

    // The quads of one batch from the CPU array, laid out as the particle vertex format gives it.
    void DrawParticleQuads(const std::vector<ParticleVertex>& vertices, size_t quads)
    {
        GLuint buffers[2] = {0, 0};
        glGenBuffers(2, buffers);
        // The local array hides the fixture's list of the same name, so this-> is needed to record
        // the two buffers there.
        this->buffers.push_back(buffers[0]);
        this->buffers.push_back(buffers[1]);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        // Uploads just the vertices in use, not the whole array: 4 quads send 16 vertices.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(quads * 4 * sizeof(ParticleVertex)), vertices.data(), GL_STATIC_DRAW);
        const GLsizei stride = sizeof(ParticleVertex);
        // The offsets add up field by field: 3 floats end at 12, 2 floats at 20, 4 colour bytes at
        // 24, 4 settings bytes at 28. They must match ParticleVertex. Colour is normalised, so 255
        // arrives as 1.0, while the settings bytes and UV shorts arrive as whole numbers.
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(0));
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(12));
        glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<const void*>(20));
        glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_FALSE, stride, reinterpret_cast<const void*>(24));
        glVertexAttribPointer(4, 2, GL_SHORT, GL_FALSE, stride, reinterpret_cast<const void*>(28));
        for (GLuint location = 0; location < 5; ++location)
            glEnableVertexAttribArray(location);
        std::vector<uint16_t> indices;
        for (size_t q = 0; q < quads; ++q) {
            // Two triangles share the diagonal from corner 0 to corner 2, so quad 1 gives indices
            // 4, 5, 6, 4, 6, 7.
            const auto base = uint16_t(q * 4);
            for (uint16_t corner : {0, 1, 2, 0, 2, 3})
                indices.push_back(uint16_t(base + corner));
        }
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint16_t)), indices.data(),
                     GL_STATIC_DRAW);
#if defined(__SANITIZE_ADDRESS__)
        // Allocations made until the matching enable call are left out of the leak report, so
        // memory the GL driver takes during the draw does not fail the test.
        __lsan_disable();
#endif
        glDrawElements(GL_TRIANGLES, GLsizei(indices.size()), GL_UNSIGNED_SHORT, nullptr);
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }
};

TEST_F(ParticleBatchPictureGlTest, ABatchDrawsThePictureOfAnIndependentModel)
{
    const Json::Value reference = ParticlePictureReference();
    ASSERT_TRUE(reference["pixels"].isArray()) << "no particle picture reference";
    // Pixels are compared by flat index, so a reference of another size would pair up the wrong
    // ones.
    ASSERT_EQ(reference["size"].asInt(), test::kSize);

    ParticleDefinitionSet definitions;
    ParticleBatch batch(definitions);
    for (const Json::Value& given : reference["emitters"]) {
        // Emitters are filled directly, without feeding records or stepping the system, so the
        // particles stay exactly as the reference lists them. An excluded emitter reaches the draw
        // source as disabled.
        ParticleEmitter& emitter = batch.system.emitters.emplace_back();
        emitter.excluded = given["hidden"].asBool() ? 1 : 0;
        for (const Json::Value& p : given["particles"]) {
            Particle particle;
            particle.position = Vector3f {p["position"][0].asFloat(), p["position"][1].asFloat(),
                                          p["position"][2].asFloat()};
            particle.size = p["size"].asFloat();
            particle.rotation = p["rotation"].asFloat();
            particle.packedColour = p["colour"].asUInt();
            emitter.particles.PushBack(particle);
        }
    }
    ParticleBatchDrawSource source(batch);

    // A float target keeps the comparison meaningful: steps of 1/255, about 0.004, would be
    // coarser than the tolerance of 1e-3.
    Target(GL_RGBA32F);
    const GLuint program = ParticleProgram();
    ASSERT_NE(program, 0u);
    glUseProgram(program);
    WhiteAtlas(program);
    float viewProjection[16];
    for (int i = 0; i < 16; ++i)
        viewProjection[i] = reference["viewProjection"][i].asFloat();
    // No transpose is requested, so the reference must list the matrix column by column.
    glUniformMatrix4fv(glGetUniformLocation(program, "uViewProjMatrix"), 1, GL_FALSE, viewProjection);
    for (const char* matrix : {"uModelMatrix", "uViewMatrix", "uProjectionMatrix"})
        Identity(program, matrix);

    // Room for one full batch at four vertices a quad. The callback draws straight from this
    // array, using the quad count it is handed.
    std::vector<ParticleVertex> vertices(4 * kParticleBatchCapacity);
    size_t batches = 0;
    ExpandParticleBatches(source, std::span<ParticleVertex>(vertices), [&](size_t quads) {
        DrawParticleQuads(vertices, quads);
        ++batches;
    });
    EXPECT_EQ(batches, 1u) << "four drawn particles fit one batch";
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    std::vector<float> drawn(size_t(test::kSize) * size_t(test::kSize) * 4, 0.0f);
    // Rows come back from the bottom up, so entry i of the reference is column i % kSize of row i
    // / kSize counted from the lowest row.
    glReadPixels(0, 0, test::kSize, test::kSize, GL_RGBA, GL_FLOAT, drawn.data());
    size_t compared = 0;
    size_t covered = 0;
    size_t wrong = 0;
    for (Json::ArrayIndex i = 0; i < reference["pixels"].size(); ++i) {
        const Json::Value& want = reference["pixels"][i];
        if (want.isNull())
            continue;
        ++compared;
        // Coverage is counted from the reference's alpha, not from what was drawn.
        covered += want[3].asFloat() > 0.0f ? 1 : 0;
        for (Json::ArrayIndex k = 0; k < 4; ++k) {
            const float got = drawn[size_t(i) * 4 + k];
            if (std::fabs(got - want[k].asFloat()) > 1e-3f) {
                // The first channel that is off ends the pixel, so wrong counts pixels, not
                // channels. Only the first five are reported in detail.
                if (++wrong <= 5)
                    ADD_FAILURE() << "pixel " << i % test::kSize << ", " << i / test::kSize << " channel " << k
                                  << ": want " << want[k].asFloat() << ", drawn " << got;
                break;
            }
        }
    }
    EXPECT_EQ(wrong, 0u) << "of " << compared << " pixels compared";
    // At most 63 pixels may be null in the reference, so the comparison cannot pass by skipping
    // most of the picture. The coverage check does the same for a reference that is nearly empty.
    EXPECT_GT(compared, size_t(test::kSize * test::kSize) - 64);
    EXPECT_GT(covered, 500u) << "the quads cover something";
}

} // namespace
} // namespace hvn
