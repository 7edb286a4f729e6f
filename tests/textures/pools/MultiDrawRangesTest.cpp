// Index ranges of one multi-draw: their byte offsets by index type, the move from the inline
// room to the heap, and on llvmpipe one multi-draw of 600 ranges against 600 single draws.
#include "textures/pools/MultiDrawRanges.h"

#include "gl/MainContextFixture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

TEST(MultiDrawRangesTest, OffsetsFollowTheIndexSize)
{
    struct Case {
        int32_t indexType;
        uint64_t offset;
    };
    // Each range starts at index 12, so the offsets are 12 * 2 = 24, 12 * 4 = 48 and 12 * 1 = 12
    // bytes; without an index type the offset is 0.
    const Case cases[] = {
        {MultiDrawRanges::kUnsignedShort, 24},
        {MultiDrawRanges::kUnsignedInt, 48},
        {MultiDrawRanges::kUnsignedByte, 12},
        {MultiDrawRanges::kNoIndexType, 0},
        // Any other value counts as 16-bit.
        {0x1406, 24},
    };
    MultiDrawRanges ranges;
    for (const Case& c : cases)
        ranges.AddRange(6, 12, c.indexType);
    ASSERT_EQ(ranges.Size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(ranges.Counts()[i], 6) << i;
        EXPECT_EQ(ranges.Offsets()[i], cases[i].offset) << "index type " << cases[i].indexType;
    }
}

// Unsigned first indices past 2^31 give offsets past 2 GiB (and 4 GiB for 32-bit indices)
// without wrapping.
TEST(MultiDrawRangesTest, LargeFirstIndicesDoNotWrap)
{
    MultiDrawRanges ranges;
    // 0x80000001 * 2 = 0x100000002 and 0xFFFFFFFF * 4 = 0x3FFFFFFFC; a 32-bit product would keep
    // only 2 and 0xFFFFFFFC. The byte case stays 0x80000000, which a signed 32-bit step would turn
    // negative.
    ranges.AddRange(3, 0x80000001u, MultiDrawRanges::kUnsignedShort);
    ranges.AddRange(3, 0xFFFFFFFFu, MultiDrawRanges::kUnsignedInt);
    ranges.AddRange(3, 0x80000000u, MultiDrawRanges::kUnsignedByte);
    EXPECT_EQ(ranges.Offsets()[0], 0x100000002ull);
    EXPECT_EQ(ranges.Offsets()[1], 0x3FFFFFFFCull);
    EXPECT_EQ(ranges.Offsets()[2], 0x80000000ull);
}

TEST(MultiDrawRangesTest, TheRangePastTheInlineRoomMovesBothArraysToTheHeap)
{
    MultiDrawRanges ranges;
    // Count i + 1 and first index i differ for each range, so an entry lost or shifted by the
    // later move shows up in the final loop.
    for (uint32_t i = 0; i < MultiDrawRanges::kInlineRanges; ++i)
        ranges.AddRange(int32_t(i + 1), i, MultiDrawRanges::kUnsignedInt);
    EXPECT_TRUE(ranges.CountsInline());
    EXPECT_TRUE(ranges.OffsetsInline());
    EXPECT_EQ(ranges.CountsCapacity(), 300u);

    // Range number 300 is the first without inline room. It continues the pattern (count 301,
    // offset 300 * 4 = 1200), and both capacities double from 300 to 600.
    ranges.AddRange(301, 300, MultiDrawRanges::kUnsignedInt);
    EXPECT_FALSE(ranges.CountsInline());
    EXPECT_FALSE(ranges.OffsetsInline());
    EXPECT_EQ(ranges.CountsCapacity(), 600u);
    EXPECT_EQ(ranges.OffsetsCapacity(), 600u);
    ASSERT_EQ(ranges.Size(), 301u);
    for (uint32_t i = 0; i < 301; ++i) {
        ASSERT_EQ(ranges.Counts()[i], int32_t(i + 1)) << i;
        ASSERT_EQ(ranges.Offsets()[i], uint64_t(i) * 4) << i;
    }
}

// ---------------------------------------------------------------------------------------------
// On llvmpipe: a grid of 40 x 30 cells, each piece two triangles filling one cell of 2 x 2
// pixels in its own colour. 600 ranges (runs of one to three pieces, with gaps) drawn with one
// multi-draw must give the picture of 600 glDrawElements of the same ranges.

constexpr int32_t kColumns = 40;
constexpr int32_t kRows = 30;
// 1200 pieces with four vertices each give a highest index of 4799, which fits the 16-bit pass of
// the test; a grid beyond 16384 pieces would not.
constexpr int32_t kPieces = kColumns * kRows;
constexpr int32_t kWidth = kColumns * 2;
constexpr int32_t kHeight = kRows * 2;
constexpr int32_t kIndicesPerPiece = 6;

class MultiDrawRangesGlTest : public test::MainContextFixture {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        // Mesa's draw path keeps small records of its own that LeakSanitizer reports at exit.
        __lsan_disable();
#endif
        // Set before the base SetUp creates the context, because Mesa reads these variables when
        // it picks its driver. The last argument replaces values already in the environment.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        MainContextFixture::SetUp();
    }

    void TearDown() override
    {
        // The base teardown runs while leak tracking is still off; the enable after it must pair
        // with the disable in SetUp.
        MainContextFixture::TearDown();
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }
};

// Does not query the compile status: a shader that failed to compile makes the link fail, and the
// caller asserts the link status.
GLuint Compile(GLenum kind, const char* text)
{
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

// The ranges: (first piece, piece count), 600 of them, one to three pieces each, a gap of one
// piece after every third range.
std::vector<std::pair<uint32_t, int32_t>> PieceRanges()
{
    // Three ranges cover 1 + 2 + 3 = 6 pieces and then skip one, so the pattern advances by 7:
    // (0,1), (1,2), (3,3), (7,1) and so on.
    std::vector<std::pair<uint32_t, int32_t>> ranges;
    uint32_t piece = 0;
    for (int32_t i = 0; i < 600; ++i) {
        const int32_t length = 1 + i % 3;
        // Keeps first at 1196 or below, so even a length of 3 ends inside the 1200 pieces. As 1197
        // = 171 * 7, range 513 starts again at piece 0 and the gaps fall on the same pieces as
        // before; they stay undrawn.
        const uint32_t first = piece % uint32_t(kPieces - 3);
        ranges.emplace_back(first, length);
        piece = first + uint32_t(length) + (i % 3 == 2 ? 1u : 0u);
    }
    return ranges;
}

TEST_F(MultiDrawRangesGlTest, OneMultiDrawEqualsTheSingleDraws)
{
    const GLchar* vertexText = "#version 130\nin vec2 aPos;\nin vec4 aColour;\nout vec4 vColour;\n"
                               "void main() { gl_Position = vec4(aPos, 0.0, 1.0); vColour = aColour; }\n";
    const GLchar* fragmentText = "#version 130\nin vec4 vColour;\nout vec4 fragColour;\n"
                                 "void main() { fragColour = vColour; }\n";
    GLuint program = glCreateProgram();
    GLuint stages[2] = {Compile(GL_VERTEX_SHADER, vertexText), Compile(GL_FRAGMENT_SHADER, fragmentText)};
    for (GLuint stage : stages)
        glAttachShader(program, stage);
    // Attribute locations take effect at link time, so both bindings must precede glLinkProgram.
    glBindAttribLocation(program, 0, "aPos");
    glBindAttribLocation(program, 1, "aColour");
    glLinkProgram(program);
    // The shaders are still attached, so this only marks them; they go away with the program.
    for (GLuint stage : stages)
        glDeleteShader(stage);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    ASSERT_EQ(linked, GL_TRUE);

    // Four vertices per piece (x, y, r, g, b), the colour a function of the piece.
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    for (int32_t piece = 0; piece < kPieces; ++piece) {
        // Clip space is 2 wide, so a column takes 2 / 40 = 0.05, which is 2 of the 80 pixels.
        // Piece 41 lands in column 1, row 1.
        const float x0 = -1.0f + 2.0f * float(piece % kColumns) / kColumns;
        const float y0 = -1.0f + 2.0f * float(piece / kColumns) / kRows;
        const float x1 = x0 + 2.0f / kColumns;
        const float y1 = y0 + 2.0f / kRows;
        // The periods 7, 11 and 13 share no factor, so a colour repeats only after 1001 pieces and
        // a range drawn from the wrong place changes the picture.
        const float r = float(piece % 7) / 6.0f;
        const float g = float(piece % 11) / 10.0f;
        const float b = float(piece % 13) / 12.0f;
        for (const auto& corner : {std::pair {x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}})
            vertices.insert(vertices.end(), {corner.first, corner.second, r, g, b});
        const uint32_t base = uint32_t(piece) * 4;
        // Both triangles share the diagonal between corners 1 and 2 and wind the same way.
        indices.insert(indices.end(), {base, base + 1, base + 2, base + 2, base + 1, base + 3});
    }

    GLuint colour = 0;
    glGenTextures(1, &colour);
    glBindTexture(GL_TEXTURE_2D, colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Without this the default minifying filter would expect mipmap levels that are not created.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    GLuint frameBuffer = 0;
    glGenFramebuffers(1, &frameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    GLuint buffers[2] = {};
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 5 * 4, nullptr);
    glEnableVertexAttribArray(1);
    // Only three floats feed the vec4 input; GL fills in 1.0 for alpha. The colour starts after
    // the two position floats, 8 bytes into a 20-byte vertex.
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 5 * 4, reinterpret_cast<const void*>(8));
    // The vertex array remembers this binding, and the loop below uploads its indices through it,
    // so the vertex array must stay bound.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glViewport(0, 0, kWidth, kHeight);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glUseProgram(program);

    const std::vector<std::pair<uint32_t, int32_t>> pieces = PieceRanges();
    // Clears before drawing, so neither picture can inherit pixels from the other. A row is 80 * 4
    // = 320 bytes, a multiple of the default pack alignment of 4, so the rows arrive without
    // padding.
    auto clearAndRead = [&](auto&& draw) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        draw();
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4, 0);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    };

    for (const int32_t indexType : {MultiDrawRanges::kUnsignedShort, MultiDrawRanges::kUnsignedInt}) {
        SCOPED_TRACE(indexType);
        if (indexType == MultiDrawRanges::kUnsignedInt) {
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 4), indices.data(), GL_STATIC_DRAW);
        } else {
            std::vector<uint16_t> shorts(indices.begin(), indices.end());
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(shorts.size() * 2), shorts.data(), GL_STATIC_DRAW);
        }
        const size_t indexSize = indexType == MultiDrawRanges::kUnsignedInt ? 4 : 2;
        const std::vector<uint8_t> single = clearAndRead([&] {
            for (const auto& [first, length] : pieces)
                glDrawElements(GL_TRIANGLES, length * kIndicesPerPiece, GLenum(indexType),
                               reinterpret_cast<const void*>(size_t(first) * kIndicesPerPiece * indexSize));
        });
        MultiDrawRanges ranges;
        // AddRange takes a first index, whereas glDrawElements above gets bytes: piece 7 is index
        // 42, which is byte 84 with 16-bit and 168 with 32-bit indices.
        for (const auto& [first, length] : pieces)
            ranges.AddRange(length * kIndicesPerPiece, first * kIndicesPerPiece, indexType);
        ASSERT_EQ(ranges.Size(), 600u);
        // 600 ranges exceed the inline room of 300, so this draw exercises the heap arrays.
        ASSERT_FALSE(ranges.CountsInline());
        // Read after the single draws, so the difference of one can only come from Draw.
        const uint64_t callsBefore = context->Statistics().drawCalls;
        bool drew = false;
        const std::vector<uint8_t> multi = clearAndRead([&] { drew = ranges.Draw(*context, indexType); });
        EXPECT_TRUE(drew);
        EXPECT_EQ(context->Statistics().drawCalls, callsBefore + 1) << "one call for every range";
        // GL keeps an error flag until it is queried, so this also catches errors raised by the
        // setup above.
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        // The picture is not empty, and the multi-draw left out exactly what the single draws did.
        size_t lit = 0;
        // The conditional applies to the OR of all three channels. Alpha is left out because the
        // clear already sets it to 1.
        for (size_t i = 0; i < single.size(); i += 4)
            lit += single[i] | single[i + 1] | single[i + 2] ? 1 : 0;
        // Gaps and the last three pieces leave 1026 of 1200 pieces drawn. Pieces 0 and 1001 are
        // black themselves, so 1024 * 4 = 4096 of the 4800 pixels are lit.
        EXPECT_GT(lit, size_t(kWidth * kHeight / 2));
        EXPECT_LT(lit, size_t(kWidth * kHeight));
        EXPECT_TRUE(multi == single);
    }

    // Nothing is drawn for an empty list or a mesh without an index type.
    MultiDrawRanges empty;
    const uint64_t callsBefore = context->Statistics().drawCalls;
    EXPECT_FALSE(empty.Draw(*context, MultiDrawRanges::kUnsignedShort));
    MultiDrawRanges unindexed;
    // The list holds a real range, so the refusal comes from the index type and not from
    // emptiness.
    unindexed.AddRange(6, 0, MultiDrawRanges::kNoIndexType);
    EXPECT_FALSE(unindexed.Draw(*context, MultiDrawRanges::kNoIndexType));
    EXPECT_EQ(context->Statistics().drawCalls, callsBefore);

    // Unbinding first lets glDeleteProgram free the program at once; one still in use would only
    // be marked for deletion.
    glUseProgram(0);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteBuffers(2, buffers);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteFramebuffers(1, &frameBuffer);
    glDeleteTextures(1, &colour);
    glDeleteProgram(program);
}

} // namespace
} // namespace hvn
