#pragma once

#include "gl/CapabilityProbe.h"
#include "gl/ProbeDriver.h"

namespace hvn {

// The probe's questions answered by the GL context current on the calling thread.
class GlProbeDriver final : public ProbeDriver {
public:
    std::optional<std::string> GetString(uint32_t name) override;
    void GetIntegers(uint32_t name, int32_t* values, int32_t count) override;
    float GetFloat(uint32_t name) override;
    std::optional<std::string> GetExtension(uint32_t index) override;
    bool TryCompressedUpload(uint32_t format, int32_t width, int32_t height, int32_t imageSize,
                             int32_t subImageSize) override;
    bool TryRenderableFormat(int32_t textureFormatId) override;
};

// Total memory of the machine in MiB as the operating system reports it; no graphics figure.
[[nodiscard]] SystemMemoryFigures ReadSystemMemoryFigures();

}
