#include "gl/GpuQuery.h"

#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"

#include "RecordingGl.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

// Mesa's draw path keeps two small records that LeakSanitizer reports as lost at exit.
struct LeakCheckPause {
#if defined(__SANITIZE_ADDRESS__)
    LeakCheckPause() { __lsan_disable(); }
    ~LeakCheckPause() { __lsan_enable(); }
#endif
};

// A square of `uSide` pixels in the lower left corner of a 64 x 64 viewport.
constexpr const char* kVertex = "#version 150\nuniform float uSide;\n"
                                "void main() {\n"
                                "vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));\n"
                                "gl_Position = vec4(corner * (uSide / 32.0) - 1.0, 0.0, 1.0);\n}\n";
constexpr const char* kFragment = "#version 150\nout vec4 colour;\nvoid main() { colour = vec4(1.0); }\n";

class GpuQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = &RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = 64;
        desc.height = 64;
        std::string failure;
        auto made = RenderContext::Create(desc, failure);
        ASSERT_TRUE(made) << failure;
        context = made.get();
        device->SetMainContext(std::move(made));
    }
    void TearDown() override
    {
        if (program)
            glDeleteProgram(program);
        if (vertexArray)
            glDeleteVertexArrays(1, &vertexArray);
        RenderDevice::DestroySingleton();
    }

    void PrepareSquares()
    {
        program = glCreateProgram();
        for (auto [kind, text] : {std::pair {GLenum(GL_VERTEX_SHADER), kVertex}, {GL_FRAGMENT_SHADER, kFragment}}) {
            GLuint shader = glCreateShader(kind);
            glShaderSource(shader, 1, &text, nullptr);
            glCompileShader(shader);
            glAttachShader(program, shader);
            glDeleteShader(shader);
        }
        glLinkProgram(program);
        glGenVertexArrays(1, &vertexArray);
    }

    void DrawSquare(int side)
    {
        [[maybe_unused]] LeakCheckPause pause;
        glBindVertexArray(vertexArray);
        glUseProgram(program);
        glUniform1f(glGetUniformLocation(program, "uSide"), float(side));
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glViewport(0, 0, 64, 64);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }

    RenderDevice* device = nullptr;
    RenderContext* context = nullptr;
    GLuint program = 0;
    GLuint vertexArray = 0;
};

// Each read gives the query ended two pairs before the latest, and nothing before all four
// slots were used.
TEST_F(GpuQueryTest, SamplesPassedAreReadTwoPairsBackOnceTheRingIsFull)
{
    PrepareSquares();
    SharedPtr<GpuQuery> query = GpuQuery::CreateShared();
    query->Create(1, GL_SAMPLES_PASSED);
    ASSERT_NE(query->Names()[0], 0u);
    struct Pair {
        int side;
        uint32_t read;
    };
    // Sides per begin/end pair and what a read gives right after it.
    const Pair pairs[] = {{4, 0}, {16, 0}, {32, 0}, {8, 16 * 16}, {2, 32 * 32}, {2, 8 * 8}};
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.side);
        query->Begin();
        DrawSquare(pair.side);
        query->End();
        glFinish();
        EXPECT_EQ(query->ReadResult(), pair.read);
    }
    // A read with no query ended since keeps the last result. A read between a begin and its
    // end on the owner thread used to wait for ever for the lock the begin held.
    query->Begin();
    EXPECT_EQ(query->ReadResultCommand(), 8u * 8u);
    query->End();
    glUseProgram(0);
}

TEST_F(GpuQueryTest, AQueryWithoutNamesIgnoresBeginAndEndAndNamesAreDeletedOnce)
{
    SharedPtr<GpuQuery> query = GpuQuery::CreateShared();
    query->Create(1, GL_SAMPLES_PASSED);
    std::array<uint32_t, 4> names = query->Names();
    test::RecordingGl recording;
    uint32_t deletions = 0;
    GlFunctions counting = context->Gl();
    static uint32_t* s_deletions = nullptr;
    s_deletions = &deletions;
    counting.DeleteQueries = [](int32_t count, const uint32_t* deleted) {
        *s_deletions += uint32_t(count);
        UncheckedGlFunctions().DeleteQueries(count, deleted);
    };
    GlFunctions saved = context->Gl();
    context->ReplaceGlFunctions(counting);
    query->Destroy();
    query->Destroy();
    context->ReplaceGlFunctions(saved);
    EXPECT_EQ(deletions, 4u);
    EXPECT_EQ(query->Kind(), GpuQuery::kKindNone);
    for (uint32_t name : names)
        EXPECT_FALSE(glIsQuery(name));
    // Without names begin and end issue nothing.
    recording.Clear();
    context->ReplaceGlFunctions(recording.Table());
    query->Begin();
    query->End();
    context->ReplaceGlFunctions(saved);
    EXPECT_TRUE(recording.Calls().empty());
}

}
}
