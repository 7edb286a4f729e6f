/*
 * Checks a checked and an unchecked table of GL and EGL functions, along with the lookups that
 * turn error codes into names. The tests on a context make calls fail on purpose while a
 * CapturingHook gathers the reports, then read the error back through the same table. Reading an
 * error also clears it, so the order of the GetError calls is part of what each test checks.
 */
#include "gl/GlFunctions.h"

#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "core/ReportHook.h"

#include <GL/glew.h>
#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Collects the reports made while it is pushed.
class CapturingHook final : public ReportHook {
public:
    // The hook registers its own address and puts the previous hook back on destruction, so hooks
    // must be destroyed in the reverse order of their creation.
    CapturingHook() { m_previous = PushReportHook(this); }
    ~CapturingHook() override { PopReportHook(m_previous); }

    void Report(const char* text, const char*, int, const char* format, va_list arguments) override
    {
        // Zeroed so that a null format leaves an empty message; longer text is cut to 255
        // characters.
        char message[256] = {};
        if (format)
            std::vsnprintf(message, sizeof message, format, arguments);
        // A null text becomes an empty string here, because std::string must not be built from a
        // null pointer.
        reports.push_back(std::string(text ? text : "") + ": " + message);
    }

    std::vector<std::string> reports;

private:
    ReportHook* m_previous = nullptr;
};

// The table is all function pointers; an entry a builder forgot stays null and would crash the
// first caller, so every word of both tables must be filled.
TEST(GlFunctions, EveryEntryOfBothTablesIsFilled)
{
    static_assert(sizeof(GlFunctions) % sizeof(void*) == 0);
    for (const GlFunctions* table : {&UncheckedGlFunctions(), &CheckedGlFunctions()}) {
        const size_t words = sizeof(GlFunctions) / sizeof(void*);
        for (size_t i = 0; i < words; ++i) {
            void* entry = nullptr;
            // Copying the bytes reads each function pointer as a plain word, without casting
            // between function types.
            std::memcpy(&entry, reinterpret_cast<const char*>(table) + i * sizeof(void*), sizeof entry);
            EXPECT_NE(entry, nullptr) << "entry " << i << (table == &UncheckedGlFunctions() ? " unchecked" : " checked");
        }
    }
}

TEST(GlFunctions, ErrorNamesCoverEachErrorAndNothingElse)
{
    struct Case {
        uint32_t error;
        const char* name;
    };
    const Case glCases[] = {
        {GL_NO_ERROR, "GL_NO_ERROR"},
        {GL_INVALID_ENUM, "GL_INVALID_ENUM"},
        {GL_INVALID_OPERATION, "GL_INVALID_OPERATION"},
        {GL_INVALID_FRAMEBUFFER_OPERATION, "GL_INVALID_FRAMEBUFFER_OPERATION"},
        {GL_CONTEXT_LOST, "GL_CONTEXT_LOST"},
        {0x0508, nullptr},
    };
    for (const Case& c : glCases) {
        const char* name = GlErrorName(c.error);
        // EXPECT_STREQ takes two null pointers as equal and null against text as different, which
        // is what lets the last row expect no name.
        EXPECT_STREQ(name, c.name) << c.error;
    }
    EXPECT_STREQ(EglErrorName(EGL_SUCCESS), "EGL_SUCCESS");
    EXPECT_STREQ(EglErrorName(EGL_BAD_DISPLAY), "EGL_BAD_DISPLAY");
    EXPECT_STREQ(EglErrorName(EGL_CONTEXT_LOST), "EGL_CONTEXT_LOST");
    // 0x300F is one past EGL_CONTEXT_LOST, so it probes just beyond the last name.
    EXPECT_EQ(EglErrorName(0x300F), nullptr);
}

class GlFunctionsOnContext : public ::testing::Test {
protected:
    void SetUp() override
    {
        RenderDevice& device = RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = 16;
        desc.height = 16;
        std::string failure;
        auto context = RenderContext::Create(desc, failure);
        // A fatal failure here makes gtest skip the test body, but TearDown still runs.
        ASSERT_TRUE(context) << failure;
        device.SetMainContext(std::move(context));
    }

    void TearDown() override { RenderDevice::DestroySingleton(); }
};

TEST_F(GlFunctionsOnContext, ACheckedCallThatFailsIsReportedWithItsNameAndTheErrorStaysReadable)
{
    const GlFunctions& gl = CheckedGlFunctions();
    CapturingHook hook;
    gl.Enable(GL_BLEND);
    EXPECT_TRUE(hook.reports.empty());

    // 0xBEEF names no capability: GL_INVALID_ENUM.
    gl.Enable(0xBEEF);
    // Fatal on a wrong count, because the next line indexes the vector.
    ASSERT_EQ(hook.reports.size(), 1u);
    EXPECT_EQ(hook.reports[0], "GL error: glEnable failed with GL_INVALID_ENUM");
    // The check read the error from GL; the table still answers it once, as GL would have.
    EXPECT_EQ(gl.GetError(), static_cast<uint32_t>(GL_INVALID_ENUM));
    EXPECT_EQ(gl.GetError(), static_cast<uint32_t>(GL_NO_ERROR));

    // Binding point 100000 is expected to exceed the driver's limit, which gives GL_INVALID_VALUE.
    gl.BindBufferBase(GL_UNIFORM_BUFFER, 100000, 0);
    ASSERT_EQ(hook.reports.size(), 2u);
    EXPECT_EQ(hook.reports[1], "GL error: glBindBufferBase failed with GL_INVALID_VALUE");
    (void)gl.GetError();
}

TEST_F(GlFunctionsOnContext, TheUncheckedTableReportsNothingAndLeavesTheErrorToTheCaller)
{
    const GlFunctions& gl = UncheckedGlFunctions();
    CapturingHook hook;
    gl.Enable(0xBEEF);
    EXPECT_TRUE(hook.reports.empty());
    EXPECT_EQ(gl.GetError(), static_cast<uint32_t>(GL_INVALID_ENUM));
}

TEST_F(GlFunctionsOnContext, ACheckedEglCallThatFailsIsReportedAndItsStatusStaysReadable)
{
    const GlFunctions& gl = CheckedGlFunctions();
    CapturingHook hook;
    EXPECT_NE(gl.EglGetCurrentContext(), nullptr);
    EXPECT_TRUE(hook.reports.empty());

    // The address of a local is non-null but was never returned by EGL as a display.
    int dummy = 0;
    EXPECT_EQ(gl.EglSwapInterval(&dummy, 1), static_cast<uint32_t>(EGL_FALSE));
    ASSERT_EQ(hook.reports.size(), 1u);
    EXPECT_EQ(hook.reports[0], "EGL error: eglSwapInterval failed with EGL_BAD_DISPLAY");
    EXPECT_EQ(gl.EglGetError(), EGL_BAD_DISPLAY);
    EXPECT_EQ(gl.EglGetError(), EGL_SUCCESS);
}

}
}
