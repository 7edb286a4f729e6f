#pragma once

#include "gl/CapabilityProbe.h"
#include "gl/ProbeDriver.h"

namespace hvn {

struct GlFunctions;

// The probe's questions answered by the GL context current on the calling thread. The probe asks
// for what may not exist and reads GL's errors itself, so it calls GL through the unchecked table
// unless it is given another.
class GlProbeDriver final : public ProbeDriver {
public:
    GlProbeDriver();
    explicit GlProbeDriver(const GlFunctions& gl)
        : m_gl(gl)
    {
    }

    std::optional<std::string> GetString(uint32_t name) override;
    void GetIntegers(uint32_t name, int32_t* values, int32_t count) override;
    float GetFloat(uint32_t name) override;
    std::optional<std::string> GetExtension(uint32_t index) override;
    bool TryCompressedUpload(uint32_t format, int32_t width, int32_t height, int32_t imageSize,
                             int32_t subImageSize) override;
    bool TryRenderableFormat(int32_t textureFormatId) override;

private:
    const GlFunctions& m_gl;
};

// Total memory of the machine in MiB as the operating system reports it; no graphics figure.
[[nodiscard]] SystemMemoryFigures ReadSystemMemoryFigures();

}
