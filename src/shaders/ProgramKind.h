#pragma once

#include <cstddef>
#include <cstdint>

namespace hvn {

// The programs the renderer and the interface canvas draw with; each names one pair of source
// generators in the program catalogue.
enum class ProgramKind : uint8_t {
    ModelGeometry = 0,
    ModelGeometryHighlight = 1,
    ModelGeometryNormal = 2,
    ModelDepth = 3,
    ModelPointLightShadow = 4,
    ModelBillboard = 5,
    Terrain = 6,
    TerrainNormal = 7,
    VertexColour3D = 8,
    ShadowDepth = 9,
    Water = 10,
    Particle = 11,
    ParticleShadow = 12,
    Gui = 13,
    VertexColour2D = 14,
    SkyBox = 15,
    TextureCopy = 16,
    GeometryAwareBlur = 17,
    Hbao = 18,
    Ssao = 19,
    EnvironmentReflection = 20,
    CubemapBlend = 21,
    ShadowCascadeSelection = 22,
    DeferredShadows = 23,
    DepthDownsample = 24,
};

inline constexpr size_t kProgramKindCount = 25;

}
