/*
 * Builds the shared render states from constant tables and hands them out by index. The
 * constructor first gives every entry its defaults and then writes the table rows over them, so a
 * row's position is the index callers use. The one instance sits in a global pointer between
 * CreateInstance and DestroyInstance. Sampler lookups also work without it, by reading the table
 * directly, while the other states exist only inside the library.
 */
#include "gl/PredefinedStates.h"

#include "gl/RenderDevice.h"

#include <GL/glew.h>


namespace hvn {

namespace {

// Owns the library; null whenever none exists, which Sampler takes as the sign to use the table.
std::unique_ptr<PredefinedStates> g_library;

struct SamplerRow {
    uint32_t filter;
    uint32_t wrap;
};
// Samplers 0 to 6; 7 to 10 are anisotropic copies of 3 to 6.
constexpr std::array<SamplerRow, 7> kSamplerRows {{
    {7, GL_CLAMP_TO_EDGE},
    {0, GL_CLAMP_TO_EDGE},
    {0, GL_REPEAT},
    {7, GL_CLAMP_TO_EDGE},
    {6, GL_CLAMP_TO_EDGE},
    {7, GL_REPEAT},
    {6, GL_REPEAT},
}};
// Sampler 7 + i derives from sampler 3 + i for i from 0 to 3, so the distance between a copy and
// its source is 4, the same number as the count of copies.
constexpr int32_t kFirstAnisotropic = 7;
constexpr int32_t kAnisotropicSource = 3;
constexpr int32_t kAnisotropicCount = 4;

struct DepthStencilRow {
    bool depthTest;
    bool depthClip;
    bool depthWrite;
    uint32_t function;
};
// A count raised in the header without a row added here still compiles: the missing row is filled
// with zeros. The same holds for the raster and blend tables below.
constexpr std::array<DepthStencilRow, PredefinedStates::kDepthStencilCount> kDepthStencilRows {{
    {true, true, true, GL_LESS},
    {true, false, true, GL_LESS},
    {true, true, true, GL_GREATER},
    {true, true, true, GL_ALWAYS},
    {true, true, false, GL_LESS},
    {false, true, true, GL_LESS},
    {false, true, false, GL_LESS},
    {true, true, false, GL_LEQUAL},
}};

// Only the last raster row has a polygon offset; its negative factor lowers the depth of sloped
// polygons.
struct RasterRow {
    uint32_t polygonMode;
    uint32_t cullFace;
    float offsetFactor;
    bool multisample;
};
constexpr std::array<RasterRow, PredefinedStates::kRasterCount> kRasterRows {{
    {GL_FILL, GL_FRONT, 0.0f, true},
    {GL_LINE, GL_FRONT, 0.0f, true},
    {GL_FILL, GL_BACK, 0.0f, true},
    {GL_FILL, 0, 0.0f, true},
    {GL_FILL, 0, 0.0f, false},
    {GL_FILL, GL_FRONT, 0.0f, false},
    {GL_FILL, GL_BACK, 0.0f, false},
    {GL_FILL, GL_FRONT_AND_BACK, 0.0f, false},
    {GL_FILL, GL_FRONT, -3.25f, true},
}};

struct BlendRow {
    bool alphaToCoverage;
    bool blend;
    uint32_t sourceRgb;
    uint32_t destinationRgb;
    uint32_t sourceAlpha;
    uint32_t destinationAlpha;
    uint8_t mask;
};
// Entries 2 and 5 are equal and still two objects.
constexpr std::array<BlendRow, PredefinedStates::kBlendCount> kBlendRows {{
    {false, false, GL_ONE, GL_ZERO, GL_ONE, GL_ZERO, 15},
    {true, false, GL_ONE, GL_ZERO, GL_ONE, GL_ZERO, 15},
    {false, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, 15},
    {true, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, 15},
    {false, true, GL_ONE, GL_ONE, GL_ONE, GL_ONE, 15},
    {false, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, 15},
    {false, true, GL_DST_COLOR, GL_ZERO, GL_DST_ALPHA, GL_ZERO, 1},
    {false, true, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO, 1},
    {false, false, GL_ONE, GL_ZERO, GL_ONE, GL_ZERO, 0},
    {false, false, GL_ONE, GL_ZERO, GL_ONE, GL_ZERO, 7},
    {false, false, GL_ONE, GL_ONE, GL_ONE, GL_ONE, 1},
    {false, false, GL_ONE, GL_ONE, GL_ONE, GL_ONE, 2},
    {false, false, GL_ONE, GL_ONE, GL_ONE, GL_ONE, 4},
    {false, false, GL_ONE, GL_ONE, GL_ONE, GL_ONE, 8},
}};

// Replaces the whole state block, so it has to run before any table row is written into the
// object.
template <typename Block>
void StampDefaults(StateObject<Block>& object)
{
    object.state = Block {};
    StampContextGeneration(object.generation);
    object.tracked = true;
}

}

// Yields only the filter and wrap of the row; the maximum anisotropy keeps the default of
// SamplerState, for 7 to 10 as well. An index out of range gives a default-constructed sampler.
SamplerState PredefinedStates::TableSampler(int32_t index)
{
    SamplerState sampler;
    if (index < 0 || index >= kSamplerCount)
        return sampler;
    // Indices 7 to 10 have no rows of their own: 9 reads row 9 - 4 = 5.
    const SamplerRow& row = kSamplerRows[size_t(index < kFirstAnisotropic ? index : index - kAnisotropicCount)];
    sampler.filter = row.filter;
    sampler.SetWrap(row.wrap);
    return sampler;
}

// With a library, samplers 7 to 10 carry the anisotropy last given to SetAnisotropy, which the
// table does not know. A bad index falls through to TableSampler and its default sampler.
SamplerState PredefinedStates::Sampler(int32_t index)
{
    if (PredefinedStates* library = Instance(); library && index >= 0 && index < kSamplerCount)
        return library->samplers[size_t(index)];
    return TableSampler(index);
}

PredefinedStates::PredefinedStates()
{
    for (SamplerState& sampler : samplers)
        sampler.SetDefaults();
    for (auto& object : depthStencilStates)
        StampDefaults(object);
    for (auto& object : rasterStates)
        StampDefaults(object);
    for (auto& object : blendStates)
        StampDefaults(object);
    for (int32_t i = 0; i < kFirstAnisotropic; ++i)
        samplers[size_t(i)] = TableSampler(i);
    // Fills samplers 7 to 10, which the loop above leaves at their defaults. It must follow that
    // loop because it copies samplers 3 to 6.
    SetAnisotropy(1.0f);
    for (size_t i = 0; i < kDepthStencilRows.size(); ++i) {
        DepthStencilState& state = depthStencilStates[i].state;
        state.depthTest = kDepthStencilRows[i].depthTest;
        state.depthClip = kDepthStencilRows[i].depthClip;
        state.depthWrite = kDepthStencilRows[i].depthWrite;
        state.depthFunction = kDepthStencilRows[i].function;
    }
    for (size_t i = 0; i < kRasterRows.size(); ++i) {
        RasterState& state = rasterStates[i].state;
        state.polygonMode = kRasterRows[i].polygonMode;
        state.cullFace = kRasterRows[i].cullFace;
        state.polygonOffsetFactor = kRasterRows[i].offsetFactor;
        state.multisample = kRasterRows[i].multisample;
    }
    for (size_t i = 0; i < kBlendRows.size(); ++i) {
        const BlendRow& row = kBlendRows[i];
        BlendState& state = blendStates[i].state;
        state.alphaToCoverage = row.alphaToCoverage;
        state.target.blendEnable = row.blend;
        state.target.sourceRgb = row.sourceRgb;
        state.target.destinationRgb = row.destinationRgb;
        state.target.sourceAlpha = row.sourceAlpha;
        state.target.destinationAlpha = row.destinationAlpha;
        state.target.writeMask = row.mask;
    }
}

// Marked under the address of the settings, which is what draw states point at.
PredefinedStates::~PredefinedStates()
{
    // Members are destroyed only after this body ends, so every object is still intact while it is
    // reported.
    for (const auto& object : depthStencilStates)
        object.NotifyDestroyed(&object.state);
    for (const auto& object : rasterStates)
        object.NotifyDestroyed(&object.state);
    for (const auto& object : blendStates)
        object.NotifyDestroyed(&object.state);
}

// The pointer is not owning and must not be used after DestroyInstance.
PredefinedStates* PredefinedStates::Instance()
{
    return g_library.get();
}

PredefinedStates& PredefinedStates::CreateInstance()
{
    // A repeated call keeps the existing library, so pointers into its states stay valid.
    if (!g_library)
        g_library = std::make_unique<PredefinedStates>();
    return *g_library;
}

void PredefinedStates::DestroyInstance()
{
    // The pointer is cleared before the library goes, so no reader finds a dying library.
    std::unique_ptr<PredefinedStates> library = std::move(g_library);
    // The destructor reports its objects here, while Instance already returns null and Sampler
    // already answers from the table.
    library.reset();
}

// May be called again at any time on the main thread, since each call starts afresh from samplers
// 3 to 6. The value is stored unclamped; GpuTexture limits it to the device's maximum when it
// applies the sampler.
void PredefinedStates::SetAnisotropy(float maxAnisotropy)
{
    for (int32_t i = 0; i < kAnisotropicCount; ++i) {
        // Working on a copy leaves the source sampler's own anisotropy untouched.
        SamplerState copy = samplers[size_t(kAnisotropicSource + i)];
        copy.maxAnisotropy = maxAnisotropy;
        samplers[size_t(kFirstAnisotropic + i)] = copy;
    }
}

// The result doubles with each step, so option 3 gives 2 * 2 * 2 = 8. Zero, negative values and
// values above 4 give 1, which in GL means no anisotropic filtering.
float PredefinedStates::AnisotropyForOption(int32_t optionValue)
{
    switch (optionValue) {
    case 1: return 2.0f;
    case 2: return 4.0f;
    case 3: return 8.0f;
    case 4: return 16.0f;
    default: return 1.0f;
    }
}

}
