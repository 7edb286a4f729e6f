#pragma once

#include "gl/BlendState.h"
#include "gl/DepthStencilState.h"
#include "gl/GpuObject.h"
#include "gl/RasterState.h"
#include "gl/SamplerState.h"

#include <array>
#include <cstdint>
#include <memory>

namespace hvn {

// A state block that draw states point at: recorded commands may still read it after the
// library is gone, so it carries the GL-object header and reports its destruction.
template <typename Block>
struct StateObject : GpuObject {
    Block state;
};

// The process-wide library of ready-made, immutable sampler, depth-stencil, raster and blend
// states that draw states point into. Built and destroyed on the main thread; between these only
// SetAnisotropy writes to it (main thread); every entry may be read from any thread.
class PredefinedStates {
public:
    static constexpr int32_t kSamplerCount = 11;
    static constexpr int32_t kDepthStencilCount = 8;
    static constexpr int32_t kRasterCount = 9;
    static constexpr int32_t kBlendCount = 14;

    PredefinedStates();
    // Reports every depth-stencil, raster and blend object destroyed to the main context, so
    // that commands recorded with them are skipped.
    virtual ~PredefinedStates();
    PredefinedStates(const PredefinedStates&) = delete;
    PredefinedStates& operator=(const PredefinedStates&) = delete;

    // The process-wide library, or null before CreateInstance and after DestroyInstance.
    [[nodiscard]] static PredefinedStates* Instance();
    static PredefinedStates& CreateInstance();
    static void DestroyInstance();

    // Samplers 7 to 10 become copies of 3 to 6 with this maximum anisotropy.
    void SetAnisotropy(float maxAnisotropy);
    // The anisotropy of the texture-anisotropy option: 2, 4, 8 or 16 for its values 1 to 4,
    // else 1.
    [[nodiscard]] static float AnisotropyForOption(int32_t optionValue);

    // Entry i of the sampler table as built, whether or not a library exists (textures created
    // before the library, or in tools without one, still get the right defaults).
    [[nodiscard]] static SamplerState TableSampler(int32_t index);
    // The library's sampler when a library exists, else the table's. Any thread.
    [[nodiscard]] static SamplerState Sampler(int32_t index);

    std::array<SamplerState, kSamplerCount> samplers;
    std::array<StateObject<DepthStencilState>, kDepthStencilCount> depthStencilStates;
    std::array<StateObject<RasterState>, kRasterCount> rasterStates;
    std::array<StateObject<BlendState>, kBlendCount> blendStates;
};

}
