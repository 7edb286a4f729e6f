#pragma once

#include <cstddef>
#include <string>

namespace hvn {

struct DeviceCapabilities;

// Declaration texts that many program generators write word for word, so that every stage of the
// same program declares blocks and uniforms identically. Every line ends with a line break.

[[nodiscard]] const char* ViewTransformsBlock();
[[nodiscard]] const char* SunlightBlock();
// The deferred-shadow fragment writes the member without its precision.
enum class SunlightMatrixPrecision { High, Default };
[[nodiscard]] const char* SunlightViewTransformBlock(SunlightMatrixPrecision precision = SunlightMatrixPrecision::High);
[[nodiscard]] const char* PointLightDataUniforms();
[[nodiscard]] const char* IrradianceCoefficients();
[[nodiscard]] const char* SphericalHarmonicEvaluation();
[[nodiscard]] const char* HdrScaleFunction();
enum class AtlasGridSize { Declared, Omitted };
[[nodiscard]] const char* TextureAtlasUniforms(AtlasGridSize gridSize);
[[nodiscard]] const char* CausticsUniforms();
[[nodiscard]] const char* StippleCutoutUniforms();
// Moves a shadow caster's clip-space depth to -1..1 and, where the device cannot clamp depth,
// keeps casters in front of the near plane from being clipped away.
[[nodiscard]] std::string ShadowDepthRemap(const DeviceCapabilities& capabilities);
[[nodiscard]] const char* BoneArrays();
[[nodiscard]] const char* ModelAttributes();

// The text of a library file with its includes expanded (program-building thread).
[[nodiscard]] const char* ExpandFile(size_t index);

}
