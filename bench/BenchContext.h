#pragma once

// A direct main context (a pbuffer context on the calling thread) for the span of one benchmark:
// made with the device singleton, destroyed with it.

#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"

#include <string>
#include <utility>

namespace hvn::bench {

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
