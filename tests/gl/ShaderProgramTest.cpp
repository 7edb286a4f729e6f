/*
 * Exercises shader programs on real GL contexts, from name hashing and the per-location value
 * cache up to shared stages, uniform blocks and uniforms recorded for a render thread. Results are
 * read back with raw gl calls, so a check does not depend on the program's own caches. To see that
 * a call was skipped, some tests swap one entry of a context's GlFunctions for a wrapper that
 * counts and forwards. The counters are shared by the whole file, so a test that reads one resets
 * it just before the part it measures.
 */
#include "gl/ShaderProgram.h"

#include "MainContextFixture.h"
#include "gl/StageCache.h"

#include <array>
#include <atomic>
#include <cstring>

namespace hvn {
namespace {

// Both inputs feed an output, so they stay active when the fragment stage reads vTexCoord, and
// glGetAttribLocation can find them.
constexpr const char* kProgramVertex = "#version 140\n"
                                "in vec3 aPos;\n"
                                "in vec2 aTexCoord;\n"
                                "out vec2 vTexCoord;\n"
                                "void main() { vTexCoord = aTexCoord; gl_Position = vec4(aPos, 1.0); }\n";
// Every uniform takes part in the result. A linker may drop an unused one, and its location would
// then be -1.
constexpr const char* kFragmentA = "#version 140\n"
                                   "in vec2 vTexCoord;\n"
                                   "out vec4 fragColour;\n"
                                   "uniform vec4 uColour;\n"
                                   "uniform float uScale;\n"
                                   "uniform int uMode;\n"
                                   "uniform vec4 uRows[2];\n"
                                   "uniform mat4 uMatrix;\n"
                                   "void main() { fragColour = uColour * uScale * float(uMode) + uRows[0] + uRows[1]"
                                   " + uMatrix[2] + vec4(vTexCoord, 0.0, 0.0); }\n";
// Reads no input, so it links with the same vertex text as kFragmentA while giving a different
// fragment stage.
constexpr const char* kFragmentB = "#version 140\n"
                                   "out vec4 fragColour;\n"
                                   "void main() { fragColour = vec4(1.0); }\n";

// Turns the in-place Init into an expression, so that the attribute table below can be const and
// filled by its initialiser.
VertexAttributeDesc ProgramDesc(const char* name, uint32_t format, uint32_t usage)
{
    VertexAttributeDesc desc;
    desc.Init(name, format, 0, usage, 0);
    return desc;
}

// The place in this table decides the attribute location: aPos gets 0 and aTexCoord gets 1,
// although the latter is described with usage 5. Reordering the entries breaks the location
// checks.
const std::array<VertexAttributeDesc, 2> kAttributes {ProgramDesc("aPos", 2, 0), ProgramDesc("aTexCoord", 1, 5)};

constexpr UniformKey kColour = MakeUniformKey("uColour");
constexpr UniformKey kScale = MakeUniformKey("uScale");
constexpr UniformKey kMode = MakeUniformKey("uMode");
constexpr UniformKey kRows = MakeUniformKey("uRows");
constexpr UniformKey kMatrix = MakeUniformKey("uMatrix");
// No shader text here declares this name, so it drives the path where a lookup finds nothing.
constexpr UniformKey kMissing = MakeUniformKey("uMissing");

// FNV-1 multiplies first and then xors in the character, and FNV-1a does the reverse. For "a",
// 0x811c9dc5 times the prime 0x01000193 is 0x050c5d1f in 32 bits, and xor with 0x61 gives
// 0x050c5d7e. The other order would give 0xe40c292c.
TEST(UniformKey, HashesWithFnv1)
{
    struct Case {
        const char* name;
        uint64_t hash;
    };
    for (const Case& test : {Case {"", 0x811c9dc5u}, Case {"a", 0x050c5d7eu}, Case {"foobar", 0x31f0b262u},
                             Case {"sTexture", 0x4fabe665u}})
        EXPECT_EQ(MakeUniformKey(test.name).hash, test.hash) << test.name;
}

TEST(UniformCache, ChangesAreBitwiseAndLongValuesContinueAtTheNextLocation)
{
    UniformCache cache;
    float value = 1.0f;
    // Zero words are no change, and the call must not leave an empty entry behind either.
    EXPECT_FALSE(cache.Set(3, 0, &value));
    EXPECT_EQ(cache.EntryCount(), 0u);

    // A value never sent is always a change, whatever its bytes (0xDD included).
    uint32_t pattern = 0xDDDDDDDDu;
    EXPECT_TRUE(cache.Set(3, 1, &pattern));
    EXPECT_FALSE(cache.Set(3, 1, &pattern));
    // -0.0f and 0.0f compare equal as floats but differ in the sign bit (0x80000000 against 0). A
    // cache that compared floats would miss the second Set.
    float negativeZero = -0.0f;
    float zero = 0.0f;
    EXPECT_TRUE(cache.Set(4, 1, &negativeZero));
    EXPECT_TRUE(cache.Set(4, 1, &zero));

    // Seventeen words are one more than an entry holds. Set at location 10, words 0 to 15 stay
    // there and word 16 moves on to the entry of location 11, which then reports one sent word.
    std::array<float, 17> longValue {};
    for (size_t i = 0; i < longValue.size(); ++i)
        longValue[i] = float(i);
    EXPECT_TRUE(cache.Set(10, 17, longValue.data()));
    EXPECT_FALSE(cache.Set(10, 17, longValue.data()));
    EXPECT_EQ(cache.Find(11).sentWords, 1u);
    float word16 = 0.0f;
    std::memcpy(&word16, &cache.Find(11).words[0], 4);
    EXPECT_EQ(word16, 16.0f);
    // Only the word kept at location 11 changes. Set has to compare the continuation as well,
    // since the sixteen words at location 10 still match.
    longValue[16] = 99.0f;
    EXPECT_TRUE(cache.Set(10, 17, longValue.data()));
}

// The fixture supplies context and a GL that answers direct calls from the test body.
class ShaderProgramTest : public test::MainContextFixture {};

TEST_F(ShaderProgramTest, ProgramsShareStagesAndBindAttributesInTableOrder)
{
    // Stages made elsewhere may be alive already, so the counts are compared with these starting
    // values and not with zero.
    int32_t vertexStages = ShaderStage::LiveCount(ShaderStage::Kind::Vertex);
    int32_t fragmentStages = ShaderStage::LiveCount(ShaderStage::Kind::Fragment);
    {
        // Both programs live in an inner scope, so their destructors have run by the time the
        // final counts are compared.
        ShaderProgram first("first");
        ShaderProgram second("second");
        ASSERT_TRUE(first.Init(kProgramVertex, kFragmentA, kAttributes.data(), 2));
        ASSERT_TRUE(second.Init(kProgramVertex, kFragmentB, kAttributes.data(), 2));
        EXPECT_EQ(first.ProgramState(), ShaderProgram::kReady);
        // Equal vertex texts must yield the very same stage object, so two programs add one vertex
        // stage, while their different fragment texts keep separate ones.
        EXPECT_EQ(first.VertexStage().Get(), second.VertexStage().Get());
        EXPECT_NE(first.FragmentStage().Get(), second.FragmentStage().Get());
        EXPECT_EQ(ShaderStage::LiveCount(ShaderStage::Kind::Vertex), vertexStages + 1);
        const GlFunctions& gl = context->Gl();
        for (const ShaderProgram* program : {&first, &second}) {
            // There is room for four names though two are expected, so a surplus attachment would
            // show up in count.
            std::array<uint32_t, 4> shaders {};
            int32_t count = 0;
            glGetAttachedShaders(program->Name(), 4, &count, shaders.data());
            EXPECT_EQ(count, 2);
            // GL promises no order for attached shaders, so the shared vertex stage may be in
            // either slot.
            EXPECT_TRUE(shaders[0] == first.VertexStage()->Name() || shaders[1] == first.VertexStage()->Name());
        }
        EXPECT_EQ(glGetAttribLocation(first.Name(), "aPos"), 0);
        EXPECT_EQ(glGetAttribLocation(first.Name(), "aTexCoord"), 1);

        // Both names are saved now because Destroy sets Name() to 0 and lets go of the stages.
        uint32_t name = first.Name();
        uint32_t fragmentShader = first.FragmentStage()->Name();
        first.Destroy();
        EXPECT_EQ(first.ProgramState(), ShaderProgram::kEmpty);
        EXPECT_EQ(first.Name(), 0u);
        EXPECT_FALSE(gl.IsProgram(name));
        // GL keeps a deleted shader alive while a program still has it attached. A false here
        // therefore means that the program is gone and that nothing else held its fragment stage.
        EXPECT_FALSE(gl.IsShader(fragmentShader));
        // The vertex stage lives on in the second program.
        EXPECT_EQ(ShaderStage::LiveCount(ShaderStage::Kind::Vertex), vertexStages + 1);
        // Destroy drops the GL objects but keeps the attribute table, which CreateFromSourceString
        // needs to rebuild the program without arguments.
        EXPECT_EQ(first.Attributes().Count(), 2);
        // Created again from the kept texts.
        ASSERT_TRUE(first.CreateFromSourceString());
    }
    EXPECT_EQ(ShaderStage::LiveCount(ShaderStage::Kind::Vertex), vertexStages);
    EXPECT_EQ(ShaderStage::LiveCount(ShaderStage::Kind::Fragment), fragmentStages);
}

TEST_F(ShaderProgramTest, AUniformBlockTakesItsBindingAndAMissingOneBindsNothing)
{
    constexpr const char* fragment = "#version 140\n"
                                     "out vec4 fragColour;\n"
                                     "uniform Lights { vec4 uAmbient; vec4 uSun; };\n"
                                     "uniform Fog { vec4 uFogColour; };\n"
                                     "void main() { fragColour = uAmbient + uSun + uFogColour; }\n";
    ShaderProgram program("blocks");
    ASSERT_TRUE(program.Init(kProgramVertex, fragment, kAttributes.data(), 2));
    // Lights is first bound to 3 and later to 4, so the final check can tell whether the rebinding
    // took effect.
    program.BindUniformBlock(3, MakeUniformKey("Lights"));
    program.BindUniformBlock(5, MakeUniformKey("Fog"));
    // glUniformBlockBinding raises GL_INVALID_VALUE for an index that names no block, so a missing
    // name must stop before that call. The second request covers the answer remembered from the
    // first.
    program.BindUniformBlock(6, MakeUniformKey("Missing"));
    program.BindUniformBlock(7, MakeUniformKey("Missing"));
    // A second binding of a known block reuses the cached index.
    program.BindUniformBlock(4, MakeUniformKey("Lights"));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    struct Case {
        const char* block;
        int32_t binding;
    };
    for (const Case& c : {Case {"Lights", 4}, Case {"Fog", 5}}) {
        // A binding is never negative, so a query that writes nothing cannot pass by chance.
        GLint binding = -1;
        glGetActiveUniformBlockiv(program.Name(), glGetUniformBlockIndex(program.Name(), c.block),
                                  GL_UNIFORM_BLOCK_BINDING, &binding);
        EXPECT_EQ(binding, c.binding) << c.block;
    }
}

std::atomic<int> g_blockIndexQueries {0};
// GlFunctions holds plain function pointers, so the count has to live in a global. The call is
// forwarded through UncheckedGlFunctions because the context's own table now points back to this
// wrapper and would recurse.
uint32_t CountingBlockIndex(uint32_t program, const char* name)
{
    g_blockIndexQueries.fetch_add(1);
    return UncheckedGlFunctions().GetUniformBlockIndex(program, name);
}

TEST_F(ShaderProgramTest, BlockIndicesAreLookedUpOncePerNameAndNamesSharingAHashStayApart)
{
    constexpr const char* fragment = "#version 140\n"
                                     "out vec4 fragColour;\n"
                                     "uniform Lights { vec4 uAmbient; };\n"
                                     "uniform Fog { vec4 uFogColour; };\n"
                                     "void main() { fragColour = uAmbient + uFogColour; }\n";
    // The table is copied and a single entry changed, so the other calls still reach their usual
    // functions.
    GlFunctions counting = context->Gl();
    counting.GetUniformBlockIndex = &CountingBlockIndex;
    context->ReplaceGlFunctions(counting);
    g_blockIndexQueries.store(0);
    ShaderProgram program("collide-blocks");
    ASSERT_TRUE(program.Init(kProgramVertex, fragment, kAttributes.data(), 2));
    // Both keys carry one hash: a cache keyed by the hash alone would bind Fog where Lights is.
    const UniformBlockKey lights {"Lights", 99};
    const UniformBlockKey fog {"Fog", 99};
    const UniformBlockKey missing {"ViewTransforms", 99};
    program.BindUniformBlock(3, lights);
    program.BindUniformBlock(5, fog);
    program.BindUniformBlock(0, missing);
    // Three names under one hash need three queries: neither a shared answer nor a repeated lookup
    // is accepted, and the missing block costs one query like the others.
    EXPECT_EQ(g_blockIndexQueries.load(), 3);
    // -1 means the name was asked for and has no block, and -2 means it was never asked for.
    // Reading the cache must not itself query, as the count is still expected to be 3 further
    // down.
    EXPECT_EQ(program.CachedBlockIndex(missing), -1);
    EXPECT_EQ(program.CachedBlockIndex(MakeUniformBlockKey("Unasked")), -2);
    // Six more binds add no query, which shows that a missing block is remembered too. They also
    // move Lights from binding 3 to 4.
    for (int repeat = 0; repeat < 3; ++repeat) {
        program.BindUniformBlock(0, missing);
        program.BindUniformBlock(4, lights);
    }
    EXPECT_EQ(g_blockIndexQueries.load(), 3);
    struct Case {
        const char* block;
        int32_t binding;
    };
    for (const Case& c : {Case {"Lights", 4}, Case {"Fog", 5}}) {
        GLint binding = -1;
        glGetActiveUniformBlockiv(program.Name(), glGetUniformBlockIndex(program.Name(), c.block),
                                  GL_UNIFORM_BLOCK_BINDING, &binding);
        EXPECT_EQ(binding, c.binding) << c.block;
    }
    EXPECT_EQ(MakeUniformBlockKey("ViewTransforms").hash, FnvHashCString("ViewTransforms"));
    // 2166136261 is 0x811c9dc5 in decimal, the 32-bit FNV offset basis that a hash starts from.
    EXPECT_EQ(MakeUniformBlockKey("").hash, 2166136261u);
}

TEST_F(ShaderProgramTest, AnArrayByLocationReachesTheProgramAndAnUnchangedOneIsNotSentAgain)
{
    ShaderProgram program("rows");
    ASSERT_TRUE(program.Init(kProgramVertex, kFragmentA, kAttributes.data(), 2));
    int32_t location = program.GetUniformLocation(kRows);
    ASSERT_GE(location, 0);
    std::array<float, 8> rows {1, 2, 3, 4, 5, 6, 7, 8};
    program.SetUniformVec4ArrayAt(location, 2, rows.data());
    std::array<float, 4> second {};
    // Elements of a uniform array have consecutive locations, so location + 1 is the second row
    // and must hold floats 5 to 8.
    glGetUniformfv(program.Name(), location + 1, second.data());
    EXPECT_EQ(second, (std::array<float, 4> {5, 6, 7, 8}));
    // Changed behind the cache's back: an unchanged value is not sent again.
    std::array<float, 4> other {0, 0, 0, 0};
    // glUniform4fv writes to the current program, so it has to be bound first. The first row
    // becomes zeros while the cache still remembers 1 to 4.
    glUseProgram(program.Name());
    glUniform4fv(location, 1, other.data());
    program.SetUniformVec4ArrayAt(location, 2, rows.data());
    std::array<float, 4> first {};
    glGetUniformfv(program.Name(), location, first.data());
    // Had the setter sent the rows again, this would read 1, 2, 3, 4 and not the zeros written
    // directly.
    EXPECT_EQ(first, other);
    // GL puts off deleting a program that is current, so it is unbound before the destructor runs.
    glUseProgram(0);
}

TEST_F(ShaderProgramTest, TextThatDoesNotCompileOrLinkFails)
{
    struct Case {
        const char* what;
        const char* vertex;
        const char* fragment;
    };
    // The second compiles but cannot link: its fragment stage has no main.
    const std::array<Case, 2> cases {{
        {"compile", "#version 140\nvoid main() { gl_Position = undefinedThing; }\n", kFragmentB},
        {"link", "#version 140\nin vec3 aPos;\nvoid main() { gl_Position = vec4(aPos, 1.0); }\n",
         "#version 140\nout vec4 c;\nvoid helper() { c = vec4(1.0); }\n"},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ShaderProgram program(test.what);
        // Only the aPos entry is passed, as neither vertex text declares aTexCoord. Whichever step
        // fails, the state must be kFailed and no program name may remain.
        EXPECT_FALSE(program.Init(test.vertex, test.fragment, kAttributes.data(), 1));
        EXPECT_EQ(program.ProgramState(), ShaderProgram::kFailed);
        EXPECT_EQ(program.Name(), 0u);
    }
}

TEST_F(ShaderProgramTest, TextsOrNamesSharingAHashKeepTheirOwnEntries)
{
    // GetOrCreate takes the hash from its caller, so passing 42 for both texts forces a collision.
    // A cache of its own keeps Size independent of the stages that programs create.
    StageCache cache(ShaderStage::Kind::Fragment);
    StageCache::Result a = cache.GetOrCreate(42, String(kFragmentA));
    StageCache::Result b = cache.GetOrCreate(42, String(kFragmentB));
    EXPECT_TRUE(a.created);
    EXPECT_TRUE(b.created);
    EXPECT_NE(a.stage.Get(), b.stage.Get());
    // The first text is asked for again after the second took the same hash. It must be found by
    // comparing the texts, not created anew.
    EXPECT_FALSE(cache.GetOrCreate(42, String(kFragmentA)).created);
    EXPECT_EQ(cache.Size(), 2u);

    ShaderProgram program("collide");
    ASSERT_TRUE(program.Init(kProgramVertex, kFragmentA, kAttributes.data(), 2));
    // Keys filled by hand give two real uniforms the hash 7, which MakeUniformKey would not do for
    // these names.
    UniformKey colour {"uColour", 7};
    UniformKey scale {"uScale", 7};
    int32_t colourLocation = program.GetUniformLocation(colour);
    int32_t scaleLocation = program.GetUniformLocation(scale);
    EXPECT_GE(colourLocation, 0);
    EXPECT_GE(scaleLocation, 0);
    EXPECT_NE(colourLocation, scaleLocation);
    // Asked again once uScale is cached under the same hash, uColour must still get its own
    // location.
    EXPECT_EQ(program.GetUniformLocation(colour), colourLocation);
}

std::atomic<int> g_locationQueries {0};
// Atomic because the render thread raises it while the test thread resets and reads it.
std::atomic<int> g_vec4Calls {0};
int32_t CountingLocation(uint32_t program, const char* name)
{
    g_locationQueries.fetch_add(1);
    return UncheckedGlFunctions().GetUniformLocation(program, name);
}
void CountingUniform4fv(int32_t location, int32_t count, const float* values)
{
    g_vec4Calls.fetch_add(1);
    UncheckedGlFunctions().Uniform4fv(location, count, values);
}

// Uniforms set on the main thread of a deferred context run in the frame on the render thread.
class DeferredUniformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = &RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = 16;
        desc.height = 16;
        desc.deferred = true;
        std::string failure;
        auto made = RenderContext::Create(desc, failure);
        ASSERT_TRUE(made) << failure;
        // The plain pointer is taken before ownership moves to the device, as made is empty
        // afterwards.
        main = made.get();
        device->SetMainContext(std::move(made));
        // The second context reuses the description but is not deferred, so the test thread can
        // call its GL functions directly.
        desc.deferred = false;
        desc.offscreen = true;
        own = RenderContext::Create(desc, failure);
        ASSERT_TRUE(own) << failure;
        // The main context's work belongs to its render thread, so the table is swapped there.
        // Waiting ensures that the counter is in place before a test records a frame.
        ASSERT_TRUE(main->RunAndWait(
            [](RenderContext& owner) {
                GlFunctions counting = owner.Gl();
                counting.Uniform4fv = &CountingUniform4fv;
                owner.ReplaceGlFunctions(counting);
            },
            false));
        // Location queries are counted in own and vec4 uploads in main, so the two counters watch
        // different contexts.
        GlFunctions counting = own->Gl();
        counting.GetUniformLocation = &CountingLocation;
        own->ReplaceGlFunctions(counting);
    }

    void TearDown() override
    {
        // own is released while the device still exists. main belongs to the device and must not
        // be used after this.
        own.reset();
        RenderDevice::DestroySingleton();
    }

    // Setters called inside record are only queued. FlushFrames comes last so that the frame has
    // run before the caller reads counters or uniform values.
    void RunFrame(const std::function<void()>& record)
    {
        ASSERT_TRUE(main->BeginFrame());
        record();
        main->EndFrame({});
        main->FlushFrames();
    }

    // Reads on the main context, and captures locals by reference, which works because RunAndWait
    // returns only after the lambda has run. The count must cover the whole uniform, 16 for a
    // mat4, since glGetUniformfv writes all of it. The -1 filling exposes a read that wrote
    // nothing.
    std::vector<float> ReadFloats(const ShaderProgram& program, const char* name, size_t count)
    {
        std::vector<float> values(count, -1.0f);
        EXPECT_TRUE(main->RunAndWait(
            [&](RenderContext&) {
                int32_t location = glGetUniformLocation(program.Name(), name);
                glGetUniformfv(program.Name(), location, values.data());
            },
            false));
        return values;
    }

    RenderDevice* device = nullptr;
    RenderContext* main = nullptr;
    std::unique_ptr<RenderContext> own;
};

TEST_F(DeferredUniformTest, ValuesReachTheProgramAndUnchangedOnesAreNotSent)
{
    ShaderProgram program("uniforms");
    ASSERT_TRUE(program.Init(kProgramVertex, kFragmentA, kAttributes.data(), 2));
    // Completes the GL work issued through own before the render thread uses the program.
    own->Gl().Finish();
    std::array<float, 4> colour {0.25f, 0.5f, 0.75f, 1.0f};
    // Held on the heap so that it can be overwritten and freed while the frame is still being
    // recorded. A command that kept the pointer could not deliver 1 to 8.
    auto rows = std::make_unique<std::array<float, 8>>(std::array<float, 8> {1, 2, 3, 4, 5, 6, 7, 8});
    std::array<float, 16> matrix {};
    for (size_t i = 0; i < matrix.size(); ++i)
        matrix[i] = float(i) * 0.5f;
    // Reset after Init, so nothing done while creating the program is counted.
    g_vec4Calls = 0;
    g_locationQueries = 0;
    RunFrame([&] {
        program.SetUniformVec4(kColour, colour.data());
        program.SetUniformVec4(kColour, colour.data());
        program.SetUniformFloat(kScale, 2.0f);
        program.SetUniformInt(kMode, 3);
        program.SetUniformVec4Array(kRows, 2, rows->data(), true);
        program.SetUniformMat4ByName(kMatrix, matrix.data(), true);
        // The two values differ, so only a remembered failed lookup, not an unchanged value, can
        // spare the second query.
        program.SetUniformFloat(kMissing, 1.0f);
        program.SetUniformFloat(kMissing, 2.0f);
        // The caller reuses its buffer before the frame runs.
        rows->fill(-5.0f);
        rows.reset();
    });
    // One call is for uColour, whose second set is unchanged, and one is for the whole uRows
    // array. The scale, mode and matrix go through other GL functions.
    EXPECT_EQ(g_vec4Calls.load(), 2);
    // One query per distinct name, the missing one included.
    EXPECT_EQ(g_locationQueries.load(), 6);
    EXPECT_EQ(ReadFloats(program, "uColour", 4), std::vector<float>(colour.begin(), colour.end()));
    EXPECT_EQ(ReadFloats(program, "uScale", 1), std::vector<float> {2.0f});
    EXPECT_EQ(ReadFloats(program, "uRows[1]", 4), (std::vector<float> {5, 6, 7, 8}));
    EXPECT_EQ(ReadFloats(program, "uMatrix", 16), std::vector<float>(matrix.begin(), matrix.end()));
    // An int uniform is read with glGetUniformiv, so ReadFloats does not fit here.
    std::array<int32_t, 1> mode {-1};
    ASSERT_TRUE(main->RunAndWait(
        [&](RenderContext&) { glGetUniformiv(program.Name(), glGetUniformLocation(program.Name(), "uMode"), mode.data()); },
        false));
    EXPECT_EQ(mode[0], 3);
}

TEST_F(DeferredUniformTest, ACommandForAProgramDestroyedBeforeTheFrameIsSkipped)
{
    ShaderProgram program("destroyed");
    ASSERT_TRUE(program.Init(kProgramVertex, kFragmentA, kAttributes.data(), 2));
    own->Gl().Finish();
    std::array<float, 4> colour {1, 2, 3, 4};
    g_vec4Calls = 0;
    RunFrame([&] {
        program.SetUniformVec4(kColour, colour.data());
        // The set is already recorded when the program goes, and the frame runs only after this
        // lambda returns. A command that ignored the loss would raise the counter to 1.
        program.Destroy();
    });
    EXPECT_EQ(g_vec4Calls.load(), 0);
}

}
}
