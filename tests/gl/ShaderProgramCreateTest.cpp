#include "gl/ShaderProgram.h"

#include "MainContextFixture.h"
#include "WorkerContexts.h"
#include "gl/StageCache.h"
#include "core/ThreadPool.h"

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

// A full-screen triangle from the vertex id alone, so that drawing needs no buffers.
constexpr const char* kCreateVertex = "#version 140\n"
                                "void main() {\n"
                                "    vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID >> 1) * 4 - 1));\n"
                                "    gl_Position = vec4(p, 0.0, 1.0);\n"
                                "}\n";
constexpr const char* kBlue = "#version 140\nout vec4 fragColour;\n"
                              "void main() { fragColour = vec4(0.0, 0.0, 1.0, 1.0); }\n";
constexpr const char* kWhite = "#version 140\nout vec4 fragColour;\n"
                               "void main() { fragColour = vec4(1.0); }\n";
constexpr const char* kBroken = "#version 140\nout vec4 fragColour;\nvoid main() { fragColour = nothing; }\n";
// Compiles, but has no main: the link fails.
constexpr const char* kNoMain = "#version 140\nout vec4 fragColour;\nvoid helper() { fragColour = vec4(1.0); }\n";

// Two fragment texts of equal FNV-1 hash (0x785cf680), found by tools/fnv1_collision.py.
const std::string kRed = "#version 140\nout vec4 fragColour;\n// 76600\n"
                         "void main() { fragColour = vec4(1.0, 0.0, 0.0, 1.0); }\n";
const std::string kGreen = "#version 140\nout vec4 fragColour;\n// 106699\n"
                           "void main() { fragColour = vec4(0.0, 1.0, 0.0, 1.0); }\n";

// Leak checking is paused on this thread while it lives (a no-op without LeakSanitizer).
struct CreateLeakCheckPause {
#if defined(__SANITIZE_ADDRESS__)
    CreateLeakCheckPause() { __lsan_disable(); }
    ~CreateLeakCheckPause() { __lsan_enable(); }
#endif
};

using CreatePixels = std::array<uint8_t, 4 * 4 * 4>;

// Counters of the scripted GL table; the tests run one at a time.
std::atomic<int32_t> g_vertexCompiles {0};
std::atomic<int32_t> g_fragmentCompiles {0};
std::atomic<bool> g_createShaderFails {false};
std::atomic<bool> g_createProgramFails {false};
std::atomic<bool> g_corruptBinary {false};
// The completion status the scripted table answers for a parallel link.
std::atomic<int32_t> g_completionStatus {1};

void ScriptedCompileShader(uint32_t shader)
{
    int32_t type = 0;
    glGetShaderiv(shader, GL_SHADER_TYPE, &type);
    (type == GL_VERTEX_SHADER ? g_vertexCompiles : g_fragmentCompiles).fetch_add(1, std::memory_order_relaxed);
    glCompileShader(shader);
}

uint32_t ScriptedCreateShader(uint32_t type)
{
    return g_createShaderFails.load(std::memory_order_relaxed) ? 0 : glCreateShader(type);
}

uint32_t ScriptedCreateProgram()
{
    return g_createProgramFails.load(std::memory_order_relaxed) ? 0 : glCreateProgram();
}

void ScriptedProgramBinary(uint32_t program, uint32_t format, const void* binary, int32_t length)
{
    if (!g_corruptBinary.load(std::memory_order_relaxed)) {
        glProgramBinary(program, format, binary, length);
        return;
    }
    std::vector<uint8_t> damaged(static_cast<const uint8_t*>(binary), static_cast<const uint8_t*>(binary) + length);
    for (size_t i = 0; i < damaged.size(); i += 7)
        damaged[i] = uint8_t(damaged[i] ^ 0xA5);
    glProgramBinary(program, format, damaged.data(), length);
}

void ScriptedGetProgramiv(uint32_t program, uint32_t name, int32_t* values)
{
    if (name == 0x91B1) {
        *values = g_completionStatus.load(std::memory_order_seq_cst);
        return;
    }
    glGetProgramiv(program, name, values);
}

void InstallScriptedGl(RenderContext& context)
{
    GlFunctions scripted = context.Gl();
    scripted.CompileShader = &ScriptedCompileShader;
    scripted.CreateShader = &ScriptedCreateShader;
    scripted.CreateProgram = &ScriptedCreateProgram;
    scripted.ProgramBinary = &ScriptedProgramBinary;
    scripted.GetProgramiv = &ScriptedGetProgramiv;
    context.ReplaceGlFunctions(scripted);
}

// Draws the program over a 4 x 4 target on the calling thread's context and reads it back.
CreatePixels DrawFourByFour(const ShaderProgram& program)
{
    // Mesa's draw path allocates records (more of them for a program linked on another context)
    // that LeakSanitizer reports as lost at exit; they belong to the driver.
    [[maybe_unused]] CreateLeakCheckPause pause;
    CreatePixels pixels {};
    uint32_t texture = 0;
    uint32_t framebuffer = 0;
    uint32_t vertexArray = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glViewport(0, 0, 4, 4);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program.Name());
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glFinish();
    glReadPixels(0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glUseProgram(0);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertexArray);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    return pixels;
}

CreatePixels Filled(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    CreatePixels pixels {};
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = r;
        pixels[i + 1] = g;
        pixels[i + 2] = b;
        pixels[i + 3] = a;
    }
    return pixels;
}

// A text with the same meaning padded by a comment, so that its program binary is smaller than
// the two texts.
std::string Padded(const char* text, size_t bytes)
{
    std::string padded = text;
    padded += "/*" + std::string(bytes, 'x') + "*/\n";
    return padded;
}

class ShaderProgramCreateTest : public test::MainContextFixture {
protected:
    void SetUp() override
    {
        MainContextFixture::SetUp();
        g_vertexCompiles = 0;
        g_fragmentCompiles = 0;
        g_createShaderFails = false;
        g_createProgramFails = false;
        g_corruptBinary = false;
        g_completionStatus = 1;
        InstallScriptedGl(*context);
    }
};

TEST_F(ShaderProgramCreateTest, AStageTextIsCompiledOnceAndAFailedOneLeavesNoEntry)
{
    size_t fragmentEntries = StageCache::Fragment().Size();
    ShaderProgram blue("blue");
    ShaderProgram white("white");
    ShaderProgram vertexOnly("vertex only");
    ASSERT_TRUE(blue.Init(kCreateVertex, kBlue, nullptr, 0));
    ASSERT_TRUE(white.Init(kCreateVertex, kWhite, nullptr, 0));
    ASSERT_TRUE(vertexOnly.Init(kCreateVertex, "", nullptr, 0));
    EXPECT_EQ(g_vertexCompiles.load(), 1);
    EXPECT_EQ(g_fragmentCompiles.load(), 2);
    EXPECT_EQ(vertexOnly.AttachedShaders(), 1);
    EXPECT_FALSE(vertexOnly.FragmentStage());
    EXPECT_EQ(StageCache::Fragment().Size(), fragmentEntries + 2);
    EXPECT_EQ(DrawFourByFour(blue), Filled(0, 0, 255, 255));

    for (int attempt = 0; attempt < 2; ++attempt) {
        ShaderProgram broken("broken");
        EXPECT_FALSE(broken.Init(kCreateVertex, kBroken, nullptr, 0));
        EXPECT_EQ(broken.ProgramState(), ShaderProgram::kFailed);
        EXPECT_EQ(StageCache::Fragment().Size(), fragmentEntries + 2);
    }
    // Each attempt compiled the broken text afresh; the shared vertex text was not compiled again.
    EXPECT_EQ(g_fragmentCompiles.load(), 4);
    EXPECT_EQ(g_vertexCompiles.load(), 1);
}

TEST_F(ShaderProgramCreateTest, TextsOfOneHashDrawTheirOwnColours)
{
    ASSERT_EQ(FnvHashCString(kRed.c_str()), FnvHashCString(kGreen.c_str()));
    ShaderProgram red("red");
    ShaderProgram green("green");
    ASSERT_TRUE(red.Init(kCreateVertex, kRed.c_str(), nullptr, 0));
    ASSERT_TRUE(green.Init(kCreateVertex, kGreen.c_str(), nullptr, 0));
    EXPECT_NE(red.FragmentStage().Get(), green.FragmentStage().Get());
    EXPECT_EQ(DrawFourByFour(red), Filled(255, 0, 0, 255));
    EXPECT_EQ(DrawFourByFour(green), Filled(0, 255, 0, 255));
}

TEST_F(ShaderProgramCreateTest, GlObjectsThatCannotBeMadeFailTheProgram)
{
    struct Case {
        const char* what;
        std::atomic<bool>* failing;
    };
    for (const Case& test : {Case {"shader", &g_createShaderFails}, Case {"program", &g_createProgramFails}}) {
        SCOPED_TRACE(test.what);
        // Texts no other case uses, so that no stage is found in the cache.
        std::string fragment = std::string(kWhite) + "// " + test.what + "\n";
        test.failing->store(true);
        ShaderProgram program(test.what);
        EXPECT_FALSE(program.Init(kCreateVertex, fragment.c_str(), nullptr, 0));
        EXPECT_EQ(program.ProgramState(), ShaderProgram::kFailed);
        EXPECT_EQ(program.Name(), 0u);
        test.failing->store(false);
    }
}

TEST_F(ShaderProgramCreateTest, ABinarySmallerThanTheTextsIsKeptAndRecreatesTheProgram)
{
    DeviceCapabilities caps = device->Caps();
    ASSERT_TRUE(caps.programBinaries) << "the software renderer offers program binaries";

    ShaderProgram tiny("tiny");
    ASSERT_TRUE(tiny.Init(kCreateVertex, kWhite, nullptr, 0));
    EXPECT_EQ(tiny.BinaryFormat(), 0u);
    EXPECT_TRUE(tiny.Binary().empty());

    const std::string vertex = Padded(kCreateVertex, 6000);
    const std::string fragment = Padded(kBlue, 6000);
    ShaderProgram padded("padded");
    ASSERT_TRUE(padded.Init(vertex.c_str(), fragment.c_str(), nullptr, 0));
    ASSERT_NE(padded.BinaryFormat(), 0u);
    EXPECT_GT(padded.Binary().size(), 0u);
    EXPECT_LT(padded.Binary().size(), vertex.size() + fragment.size());
    const CreatePixels drawn = DrawFourByFour(padded);
    EXPECT_EQ(drawn, Filled(0, 0, 255, 255));

    // Gone with the device's objects; then made again from the binary on another sharing
    // context, compiling nothing.
    padded.Destroy();
    EXPECT_EQ(padded.Name(), 0u);
    RenderContextDesc desc;
    desc.width = 4;
    desc.height = 4;
    desc.offscreen = true;
    std::string failure;
    std::unique_ptr<RenderContext> fresh = RenderContext::Create(desc, failure);
    ASSERT_TRUE(fresh) << failure;
    InstallScriptedGl(*fresh);
    const int32_t compiles = g_vertexCompiles.load() + g_fragmentCompiles.load();
    ASSERT_TRUE(padded.CreateFromBinary());
    EXPECT_EQ(padded.ProgramState(), ShaderProgram::kReady);
    EXPECT_EQ(g_vertexCompiles.load() + g_fragmentCompiles.load(), compiles);
    EXPECT_TRUE(padded.VertexStage()->IsUnresolved());
    EXPECT_EQ(DrawFourByFour(padded), drawn);

    // The next program of the same vertex text compiles the placeholder once and shares it.
    const int32_t vertexCompiles = g_vertexCompiles.load();
    ShaderProgram second("second");
    ShaderProgram third("third");
    ASSERT_TRUE(second.Init(vertex.c_str(), kWhite, nullptr, 0));
    ASSERT_TRUE(third.Init(vertex.c_str(), kBlue, nullptr, 0));
    EXPECT_EQ(g_vertexCompiles.load(), vertexCompiles + 1);
    EXPECT_EQ(second.VertexStage().Get(), padded.VertexStage().Get());
    EXPECT_EQ(third.VertexStage().Get(), padded.VertexStage().Get());
    EXPECT_FALSE(padded.VertexStage()->IsUnresolved());
    EXPECT_EQ(DrawFourByFour(second), Filled(255, 255, 255, 255));

    // A binary the driver rejects falls back to the kept texts.
    padded.Destroy();
    g_corruptBinary = true;
    ASSERT_TRUE(padded.CreateFromBinary());
    EXPECT_EQ(padded.ProgramState(), ShaderProgram::kReady);
    EXPECT_EQ(DrawFourByFour(padded), drawn);
    g_corruptBinary = false;

    padded.Destroy();
    second.Destroy();
    third.Destroy();
    tiny.Destroy();
}

// Pool workers with contexts of their own sharing the main context's objects, as the renderer's
// start-up gives them, and a device that allows asynchronous creation.
class AsyncProgramTest : public ShaderProgramCreateTest {
protected:
    void SetUp() override
    {
        ShaderProgramCreateTest::SetUp();
        DeviceCapabilities caps = device->Caps();
        caps.threadedContexts[2] = true;
        device->SetCaps(caps);
        ASSERT_TRUE(workers.Start([](RenderContext& workerContext) { InstallScriptedGl(workerContext); }));
    }

    void TearDown() override
    {
        workers.Stop();
        ShaderProgramCreateTest::TearDown();
    }

    // Polls until the program leaves the states before `state`; a bounded wait.
    static bool WaitForState(const ShaderProgram& program, uint8_t state)
    {
        for (int i = 0; i < 60000; ++i) {
            if (program.ProgramState() == state)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Drawing with a program linked on a worker makes Mesa's rasteriser threads keep records
    // that LeakSanitizer reports at exit, so these tests look at the program from the main
    // context instead.
    static bool LinkedOnMainContext(const ShaderProgram& program)
    {
        int32_t linked = 0;
        if (!glIsProgram(program.Name()))
            return false;
        glGetProgramiv(program.Name(), GL_LINK_STATUS, &linked);
        return linked == GL_TRUE;
    }

    test::WorkerContexts workers;
};

TEST_F(AsyncProgramTest, ProgramsMadeOnWorkersBecomeReadyAndDraw)
{
    std::vector<std::unique_ptr<ShaderProgram>> programs;
    for (int i = 0; i < 12; ++i) {
        std::string fragment = std::string(kBlue) + "// " + std::to_string(i) + "\n";
        programs.push_back(std::make_unique<ShaderProgram>("async"));
        ASSERT_TRUE(programs.back()->Init(kCreateVertex, fragment.c_str(), nullptr, 0, ShaderProgram::kCreateAsync));
    }
    for (auto& program : programs) {
        program->WaitCompiled();
        EXPECT_EQ(program->ProgramState(), ShaderProgram::kReady);
        EXPECT_TRUE(program->IsRegistered());
    }
    // The device's frame lets the main context wait for the workers' fences.
    device->NotifyListeners();
    for (auto& program : programs)
        EXPECT_TRUE(LinkedOnMainContext(*program));
    EXPECT_EQ(g_vertexCompiles.load(), 1);
    EXPECT_EQ(g_fragmentCompiles.load(), 12);
}

// Mesa skips compiling a text its disk cache has seen and compiles it into the shader object
// at the first link that misses the cache. The texts here are new to the machine's cache, and one
// compile of the vertex text makes it known first: the stage the programs share is then compiled
// by the driver at their links, which run on several workers at once.
TEST_F(AsyncProgramTest, ProgramsSharingAStageTheDriverCompilesAtLinkTimeLinkOnWorkersAtOnce)
{
    const std::string fresh = std::to_string(getpid()) + " "
        + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::string vertex = std::string(kCreateVertex) + "// " + fresh + "\n";
    {
        const char* text = vertex.c_str();
        uint32_t shader = glCreateShader(GL_VERTEX_SHADER);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        int32_t compiled = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
        glDeleteShader(shader);
        ASSERT_EQ(compiled, GL_TRUE);
    }
    std::vector<std::unique_ptr<ShaderProgram>> programs;
    for (int i = 0; i < 32; ++i) {
        std::string fragment = std::string(kBlue) + "// " + fresh + " " + std::to_string(i) + "\n";
        programs.push_back(std::make_unique<ShaderProgram>("shared stage"));
        ASSERT_TRUE(programs.back()->Init(vertex.c_str(), fragment.c_str(), nullptr, 0, ShaderProgram::kCreateAsync));
    }
    for (auto& program : programs) {
        program->WaitCompiled();
        EXPECT_EQ(program->ProgramState(), ShaderProgram::kReady);
    }
    device->NotifyListeners();
    for (auto& program : programs)
        EXPECT_TRUE(LinkedOnMainContext(*program));
    EXPECT_EQ(g_vertexCompiles.load(), 1);
    EXPECT_EQ(programs.front()->VertexStage().Get(), programs.back()->VertexStage().Get());
}

TEST_F(AsyncProgramTest, DestroyRightAfterQueueingWaitsForTheJob)
{
    const size_t vertexEntries = StageCache::Vertex().Size();
    const size_t fragmentEntries = StageCache::Fragment().Size();
    for (int i = 0; i < 8; ++i) {
        ShaderProgram program("destroyed");
        ASSERT_TRUE(program.Init(kCreateVertex, kWhite, nullptr, 0, ShaderProgram::kCreateAsync));
        program.Destroy();
        EXPECT_EQ(program.ProgramState(), ShaderProgram::kEmpty);
        EXPECT_EQ(program.Name(), 0u);
    }
    // A job still running after Destroy would now add stages or leave a program behind.
    test::WorkerContexts::OnEveryWorker([](uint32_t) {});
    EXPECT_EQ(StageCache::Vertex().Size(), vertexEntries);
    EXPECT_EQ(StageCache::Fragment().Size(), fragmentEntries);
}

TEST_F(AsyncProgramTest, FailedLinksOnWorkersEndFailedInsteadOfWaitingOnTheirOwnJob)
{
    DeviceCapabilities caps = device->Caps();
    caps.parallelShaderCompile = true;
    device->SetCaps(caps);
    struct Case {
        const char* what;
        uint8_t flags;
        int32_t completion;
    };
    for (const Case& test : {Case {"creation job", ShaderProgram::kCreateAsync, 1},
                             Case {"finishing job", ShaderProgram::kCreateAsync | ShaderProgram::kParallelLink, 0}}) {
        SCOPED_TRACE(test.what);
        g_completionStatus = test.completion;
        auto program = std::make_unique<ShaderProgram>(test.what);
        ASSERT_TRUE(program->Init(kCreateVertex, kNoMain, nullptr, 0, test.flags));
        if (test.completion == 0) {
            ASSERT_TRUE(WaitForState(*program, ShaderProgram::kLinkPending));
            g_completionStatus = 1;
            EXPECT_FALSE(program->PollLinkCompletion());
        }
        // Bounded: a job that waited on its own future would never let this end.
        auto waited = std::async(std::launch::async, [&program] { program->WaitCompiled(); });
        ASSERT_EQ(waited.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(program->ProgramState(), ShaderProgram::kFailed);
        EXPECT_EQ(program->Name(), 0u);
    }
}

TEST_F(AsyncProgramTest, AParallelLinkIsPolledUntilCompleteAndThenFinishedOnAWorker)
{
    DeviceCapabilities caps = device->Caps();
    caps.parallelShaderCompile = true;
    device->SetCaps(caps);
    g_completionStatus = 0;
    ShaderProgram program("parallel");
    ASSERT_TRUE(program.Init(kCreateVertex, kBlue, nullptr, 0, ShaderProgram::kCreateAsync | ShaderProgram::kParallelLink));
    ASSERT_TRUE(WaitForState(program, ShaderProgram::kLinkPending));
    for (int poll = 0; poll < 3; ++poll)
        EXPECT_FALSE(program.PollLinkCompletion());
    EXPECT_EQ(program.ProgramState(), ShaderProgram::kLinkPending);

    g_completionStatus = 1;
    EXPECT_FALSE(program.PollLinkCompletion());
    EXPECT_NE(program.ProgramState(), ShaderProgram::kLinkPending);
    program.WaitCompiled();
    EXPECT_EQ(program.ProgramState(), ShaderProgram::kReady);
    EXPECT_TRUE(program.PollLinkCompletion());
    EXPECT_TRUE(LinkedOnMainContext(program));
}

TEST_F(AsyncProgramTest, AStoppingPoolFreesWaiters)
{
    workers.Stop();
    ThreadPool::Instance().Shutdown();
    auto program = std::make_unique<ShaderProgram>("dropped");
    ASSERT_TRUE(program->Init(kCreateVertex, kWhite, nullptr, 0, ShaderProgram::kCreateAsync));
    EXPECT_EQ(program->ProgramState(), ShaderProgram::kCreating);
    auto destroyed = std::async(std::launch::async, [&program] { program->Destroy(); });
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(program->ProgramState(), ShaderProgram::kEmpty);
    // The next test gets a new pool.
    ThreadPool::DestroySingleton();
}

}
}
