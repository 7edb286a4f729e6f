#pragma once

// A direct main context (a pbuffer context on the calling thread) for the span of one benchmark:
// made with the device singleton, destroyed with it.

#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"

#include <string>
#include <utility>

namespace hvn::bench {

// A program that draws the uniform colour "uColour" at the positions of "aPos".
inline constexpr const char* kColourVertexText =
    "#version 140\nin vec3 aPos;\nvoid main() { gl_Position = vec4(aPos, 1.0); }\n";
inline constexpr const char* kColourFragmentText =
    "#version 140\nuniform vec4 uColour;\nout vec4 c;\nvoid main() { c = uColour; }\n";

class DirectMainContext {
public:
    DirectMainContext()
    {
        RenderDevice& device = RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = 16;
        desc.height = 16;
        auto context = RenderContext::Create(desc, m_failure);
        if (context)
            device.SetMainContext(std::move(context));
    }
    ~DirectMainContext() { RenderDevice::DestroySingleton(); }
    DirectMainContext(const DirectMainContext&) = delete;
    DirectMainContext& operator=(const DirectMainContext&) = delete;

    [[nodiscard]] bool Ok() const { return RenderDevice::Get() && RenderDevice::Get()->MainContext(); }
    // Why the context could not be made ("" when it was).
    [[nodiscard]] const char* Failure() const { return m_failure.c_str(); }

private:
    std::string m_failure;
};

}
