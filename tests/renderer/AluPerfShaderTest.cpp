/*
 * Draws one 16x16 frame with a shader program from the library and reads the pixels back to judge
 * it. Device, context and program come from the renderer's classes, while the quad, the uniforms
 * and the draw use plain GL calls. The order matters: the context must exist before any GL call,
 * and the GL objects go before the context, which goes before the device.
 */
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "gl/VertexAttributeSet.h"
#include "shaders/ShaderFileTable.h"
#include "shaders/ShaderIncludeResolver.h"

#include "gl/TextureTestSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

namespace hvn {
namespace {

// The arithmetic benchmark's program, files 0 and 1 of the library, builds on the device with the
// library's header and draws a magenta-tinted, position-dependent picture into its target.
TEST(AluPerfShader, BuildsFromTheLibraryAndDrawsAPositionDependentPicture)
{
    // llvmpipe's draw path keeps two small records of its own that LeakSanitizer would report.
    [[maybe_unused]] test::LeakCheckPause pause;
    RenderDevice& device = RenderDevice::CreateSingleton();
    RenderContextDesc desc;
    desc.width = 16;
    desc.height = 16;
    std::string failure;
    auto context = RenderContext::Create(desc, failure);
    ASSERT_TRUE(context) << failure;
    {
        // The inner scope makes the program and sources end while the context still exists.
        ShaderIncludeResolver& resolver = ShaderIncludeResolver::Instance();
        String vertex = resolver.GetStageSource(1, device.Caps());
        String fragment = resolver.GetStageSource(0, device.Caps());
        ASSERT_FALSE(vertex.IsEmpty());
        ASSERT_FALSE(fragment.IsEmpty());
        std::array<VertexAttributeDesc, 2> attributes;
        attributes[0].Init("aPos", 2, 0, 0, 0);
        attributes[1].Init("aColour", 3, 0, 10, 0);
        ShaderProgram program("ALUPerf");
        ASSERT_TRUE(program.Init(vertex.CStr(), fragment.CStr(), attributes.data(), 2));
        ASSERT_NE(program.Name(), 0u);

        // One quad over the whole target, coloured (1, 0, 1, 1) as the scene colours it.
        const float quad[] = {-1, 1, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 1, 1, 1, -1, 0, 1, 0, 1, 1,
                              -1, 1, 0, 1, 0, 1, 1, 1, -1, 0, 1, 0, 1, 1, -1, -1, 0, 1, 0, 1, 1};
        // Each vertex is 7 floats, three for position and four for colour, which gives the stride
        // of 28 bytes and the colour offset of 12.
        GLuint array = 0;
        GLuint buffer = 0;
        glGenVertexArrays(1, &array);
        glBindVertexArray(array);
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        GLint position = glGetAttribLocation(program.Name(), "aPos");
        GLint colour = glGetAttribLocation(program.Name(), "aColour");
        // A missing attribute is reported as -1, which the GLuint casts below would turn into a
        // huge index.
        ASSERT_GE(position, 0);
        ASSERT_GE(colour, 0);
        glEnableVertexAttribArray(GLuint(position));
        glVertexAttribPointer(GLuint(position), 3, GL_FLOAT, GL_FALSE, 28, nullptr);
        glEnableVertexAttribArray(GLuint(colour));
        glVertexAttribPointer(GLuint(colour), 4, GL_FLOAT, GL_FALSE, 28, reinterpret_cast<void*>(12));
        glUseProgram(program.Name());
        // With identity matrices the quad's corners at -1 and 1 are already the edges of the
        // target. A name the program lacks gives location -1, which GL ignores without an error.
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        for (const char* name : {"uWorldMat", "uViewProjMat", "uMatA", "uMatAInv"})
            glUniformMatrix4fv(glGetUniformLocation(program.Name(), name), 1, GL_FALSE, identity);
        glUniform1i(glGetUniformLocation(program.Name(), "uViewportWidth"), 16);
        glUniform1i(glGetUniformLocation(program.Name(), "uViewportHeight"), 16);
        glUniform1f(glGetUniformLocation(program.Name(), "uT"), 0.25f);
        glViewport(0, 0, 16, 16);
        // Depth testing and blending are off so that the pixels read back are the shader's output
        // alone.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        // Clearing alpha to 0 exposes any pixel the quad misses, since the loop below expects 255.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        std::array<uint8_t, 16 * 16 * 4> pixels {};
        glReadPixels(0, 0, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

        // Green is multiplied by the colour's 0 everywhere, alpha by 1; red and blue vary with
        // the position.
        std::array<bool, 256> seenRed {};
        for (size_t i = 0; i < pixels.size(); i += 4) {
            EXPECT_EQ(pixels[i + 1], 0) << i;
            EXPECT_EQ(pixels[i + 3], 255) << i;
            seenRed[pixels[i]] = true;
        }
        int distinct = 0;
        for (bool seen : seenRed)
            distinct += seen ? 1 : 0;
        // A picture that varied along only one axis of the 16x16 target could show at most 16
        // reds, so more than 16 needs variation along both.
        EXPECT_GT(distinct, 16);

        // GL puts off deleting a program that is in use, so it is released before its owner goes
        // out of scope.
        glUseProgram(0);
        glDeleteBuffers(1, &buffer);
        glDeleteVertexArrays(1, &array);
    }
    context.reset();
    RenderDevice::DestroySingleton();
}

}
}
