/*
 * Gives the passes fixed blend, depth-stencil and raster states by pointing into the tables of
 * PredefinedStates. Each function asks for the library instance anew and keeps nothing, so a
 * library made later is picked up by the next call. The pointers lead into the library's own rows
 * and hold only as long as it does. The row constants must follow the order of those tables.
 */
#include "renderer/passes/StockStates.h"

#include "gl/PredefinedStates.h"

namespace hvn::StockStates {

namespace {

// Rows of the state library.
constexpr size_t kOpaqueBlendRow = 0;
// Each table counts its own rows: 2 here is a blend row, while the 2 of kCullFrontRow picks a
// raster state.
constexpr size_t kAlphaBlendRow = 2;
constexpr size_t kOpaqueRgbBlendRow = 9;
constexpr size_t kDepthLessRow = 0;
constexpr size_t kDepthLessUnclippedRow = 1;
// PostProcessChain.cpp uses this row by its bare number, so a reordered depth table has to be
// followed there too.
constexpr size_t kDepthOffRow = 6;
constexpr size_t kDepthTestNoWriteRow = 4;
// The world's meshes face the eye with clockwise corners while GL keeps counter-clockwise as its
// front, so culling the world's back faces is glCullFace(GL_FRONT): row 0 is the back-face row.
constexpr size_t kCullBackRow = 0;
// The world's front faces run clockwise, which GL counts as back, so this row amounts to
// glCullFace(GL_BACK).
constexpr size_t kCullFrontRow = 2;
constexpr size_t kFillNoCullNoMultisampleRow = 4;
constexpr size_t kMultiplyRedBlendRow = 6;
constexpr size_t kDepthLequalNoWriteRow = 7;
constexpr size_t kDepthAlwaysRow = 3;

}

const BlendState* OpaqueBlend()
{
    PredefinedStates* library = PredefinedStates::Instance();
    return library ? &library->blendStates[kOpaqueBlendRow].state : nullptr;
}

const BlendState* OpaqueRgbBlend()
{
    PredefinedStates* library = PredefinedStates::Instance();
    return library ? &library->blendStates[kOpaqueRgbBlendRow].state : nullptr;
}

const BlendState* AlphaBlend()
{
    PredefinedStates* library = PredefinedStates::Instance();
    return library ? &library->blendStates[kAlphaBlendRow].state : nullptr;
}

const DepthStencilState* DepthLess()
{
    PredefinedStates* library = PredefinedStates::Instance();
    return library ? &library->depthStencilStates[kDepthLessRow].state : nullptr;
}

const DepthStencilState* DepthLessUnclipped()
{
    PredefinedStates* library = PredefinedStates::Instance();
    return library ? &library->depthStencilStates[kDepthLessUnclippedRow].state : nullptr;
}

const DepthStencilState* DepthOff()
{
    PredefinedStates* library = PredefinedStates::Instance();
    return library ? &library->depthStencilStates[kDepthOffRow].state : nullptr;
}

const RasterState* CullBack()
{
    PredefinedStates* library = PredefinedStates::Instance();
    return library ? &library->rasterStates[kCullBackRow].state : nullptr;
}

const RasterState* CullFront()
{
    PredefinedStates* library = PredefinedStates::Instance();
    return library ? &library->rasterStates[kCullFrontRow].state : nullptr;
}

const DepthStencilState* DepthTestNoWrite()
{
    PredefinedStates* library = PredefinedStates::Instance();
    return library ? &library->depthStencilStates[kDepthTestNoWriteRow].state : nullptr;
}

const RasterState* FillNoCullNoMultisample()
{
    PredefinedStates* library = PredefinedStates::Instance();
    return library ? &library->rasterStates[kFillNoCullNoMultisampleRow].state : nullptr;
}

// A target red of 0.8 under a source red of 0.5 becomes 0.4. Multiplying gives the same product in
// either order, so overlapping casters need no sorting.
const BlendState* MultiplyRedBlend()
{
    PredefinedStates* library = PredefinedStates::Instance();
    return library ? &library->blendStates[kMultiplyRedBlendRow].state : nullptr;
}

// At equal depth this passes where DepthTestNoWrite rejects, so geometry drawn a second time at
// the depth it already wrote still shows.
const DepthStencilState* DepthLequalNoWrite()
{
    PredefinedStates* library = PredefinedStates::Instance();
    return library ? &library->depthStencilStates[kDepthLequalNoWriteRow].state : nullptr;
}

// Not the same as DepthOff: GL writes no depth while the depth test is disabled, so writing it
// unconditionally takes an enabled test that lets everything pass.
const DepthStencilState* DepthAlways()
{
    PredefinedStates* library = PredefinedStates::Instance();
    return library ? &library->depthStencilStates[kDepthAlwaysRow].state : nullptr;
}

}
