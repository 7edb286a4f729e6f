#include "gl/RenderContext.h"

#include "gl/RenderDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace hvn {
namespace {

// Runs only where the EGL dispatch library was given no implementation to load (CTest starts it
// so), which is what a machine without any EGL driver looks like.
TEST(NoEglPlatform, ContextCreationFailsWithAReasonInsteadOfCrashing)
{
    if (!std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"))
        GTEST_SKIP() << "an EGL implementation is available";
    RenderDevice::CreateSingleton();
    RenderContextDesc desc;
    desc.width = 64;
    desc.height = 64;
    std::string failure;
    EXPECT_EQ(RenderContext::Create(desc, failure), nullptr);
    EXPECT_NE(failure.find("No EGL"), std::string::npos) << failure;
    EXPECT_FALSE(RenderDevice::Get()->IsProbed());
    RenderDevice::DestroySingleton();
}

}
}
