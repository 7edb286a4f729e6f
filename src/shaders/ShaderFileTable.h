/*
 * Describes the built-in GLSL library as a flat array of encoded files and gives fixed indices to
 * the files that code asks for directly. ShaderIncludeResolver takes the table, decodes an entry
 * when its text is first wanted and caches the result under the same index. Files reach each other
 * by path through #include, while C++ code reaches them by index, so a change in the table's order
 * must be matched by the constants below.
 */
#pragma once

#include <cstddef>

namespace hvn {

// One file of the GLSL library: its path from the library root and its zlib-compressed text,
// both as NUL-terminated standard base64. Read-only program data.
struct ShaderFileEntry {
    // Once decoded, the path must equal the text between the quotes of an #include byte for byte,
    // case included. Its last three characters, ".fs" or ".vs", also decide the stage in
    // GetStageSource.
    const char* name;
    // Decoded from base64 first, then inflated. If either step fails, the resolver treats the file
    // as empty text rather than reporting an error.
    const char* body;
};

// A view that owns nothing: the resolver copies the pointer and count, so the entries must outlive
// it. The default value is an empty table, for which every index is out of range.
struct ShaderFileTable {
    const ShaderFileEntry* entries = nullptr;
    size_t count = 0;
};

// The library built into the program (generated from the GLSL tree at build time).
[[nodiscard]] ShaderFileTable EmbeddedShaderFiles();

// Indices callers use to name library files; the table's order is part of the interface.
inline constexpr size_t kShaderFileCount = 113;
// The constants are grouped by use, not sorted, and not every index has one: 0, 1 and 5 are
// unnamed. Such files can still be pulled in by path from an #include.
inline constexpr size_t kShaderFileBilateralBlurFs = 2;
inline constexpr size_t kShaderFileBilateralUpsampleFs = 3;
inline constexpr size_t kShaderFileCommon = 6;
inline constexpr size_t kShaderFileDepthDownsampleFs = 12;
inline constexpr size_t kShaderFileVolumetricScatteringFs = 104;
inline constexpr size_t kShaderFileConversionUtils = 7;
inline constexpr size_t kShaderFileDebugFs = 8;
inline constexpr size_t kShaderFilePointLightIndices = 74;
inline constexpr size_t kShaderFilePointLightShadowMapping = 75;
inline constexpr size_t kShaderFileDirLightShadowMapping = 54;
inline constexpr size_t kShaderFileTextureAtlasLookup = 83;

// Files the program generators insert.
inline constexpr size_t kShaderFileDeferredShadowsFs = 9;
// The Vs and Fs endings here are only labels for the reader; the resolver looks at the decoded
// file name to choose the stage.
inline constexpr size_t kShaderFileDeferredShadowsVs = 10;
inline constexpr size_t kShaderFileGuiFs = 20;
inline constexpr size_t kShaderFileGuiVs = 21;
inline constexpr size_t kShaderFileGeometryAwareBlurFs = 23;
inline constexpr size_t kShaderFileHbaoFs = 24;
inline constexpr size_t kShaderFileBrightPassFs = 4;
inline constexpr size_t kShaderFileLuminanceUtils = 27;
inline constexpr size_t kShaderFileMathUtils = 28;
inline constexpr size_t kShaderFileModelBillboardFs = 29;
inline constexpr size_t kShaderFileModelBillboardVs = 30;
inline constexpr size_t kShaderFileModelBillboardKV8Fs = 31;
inline constexpr size_t kShaderFileModelGeometryFs = 32;
inline constexpr size_t kShaderFileModelGeometryVs = 33;
inline constexpr size_t kShaderFileModelGeometryHighlightFs = 34;
inline constexpr size_t kShaderFileModelGeometryHighlightVs = 35;
inline constexpr size_t kShaderFileModelGeometryNormalFs = 36;
inline constexpr size_t kShaderFileModelGeometryNormalVs = 37;
// Variants do not sit at a fixed distance from their base file: the normal-mapped one goes from 36
// to 38, the plain one below from 32 to 39. Use the constants rather than index arithmetic.
inline constexpr size_t kShaderFileModelGeometryNormalKV8Fs = 38;
inline constexpr size_t kShaderFileModelGeometryKV8Fs = 39;
inline constexpr size_t kShaderFilePackUtils = 41;
inline constexpr size_t kShaderFileParticleFs = 42;
inline constexpr size_t kShaderFileParticleVs = 43;
inline constexpr size_t kShaderFileParticleKV8Fs = 45;
inline constexpr size_t kShaderFileParticleShadowVs = 46;
inline constexpr size_t kShaderFileSsaoFs = 47;
inline constexpr size_t kShaderFileSsaoVs = 48;
inline constexpr size_t kShaderFileShadowCascadeSelectionVs = 49;
inline constexpr size_t kShaderFileCaustics = 51;
inline constexpr size_t kShaderFileClipPlaneUniforms = 52;
inline constexpr size_t kShaderFileDistanceFogFunctions = 55;
inline constexpr size_t kShaderFileDistanceFogUniforms = 56;
inline constexpr size_t kShaderFileLightScatteringFsFunctions = 61;
inline constexpr size_t kShaderFileLightScatteringFsVaryings = 62;
inline constexpr size_t kShaderFileLightScatteringVsFunctions = 63;
inline constexpr size_t kShaderFileLightScatteringVsUniforms = 64;
inline constexpr size_t kShaderFileLightScatteringVsVaryings = 65;
inline constexpr size_t kShaderFileModelGeometryVertexUtils = 69;
inline constexpr size_t kShaderFileMultisampleTexture = 71;
inline constexpr size_t kShaderFileRefraction = 76;
inline constexpr size_t kShaderFileRefractionUniforms = 77;
inline constexpr size_t kShaderFileTextureSettings = 86;
inline constexpr size_t kShaderFileTextureSettingsKV8 = 87;
inline constexpr size_t kShaderFileViewportLookupScaleUniforms = 88;
inline constexpr size_t kShaderFileViewportMap = 89;
inline constexpr size_t kShaderFileStippleCutoutUtils = 79;
inline constexpr size_t kShaderFileSkyBoxFs = 92;
inline constexpr size_t kShaderFileTerrainFs = 93;
inline constexpr size_t kShaderFileTerrainVs = 94;
inline constexpr size_t kShaderFileTerrainNormalFs = 95;
inline constexpr size_t kShaderFileTerrainNormalVs = 96;
inline constexpr size_t kShaderFileTerrainNormalKV8Fs = 97;
inline constexpr size_t kShaderFileTerrainKV8Fs = 98;
inline constexpr size_t kShaderFileTextureCubeUtils = 99;
inline constexpr size_t kShaderFileToneMapOperators = 101;
inline constexpr size_t kShaderFileUnpackUtils = 103;
inline constexpr size_t kShaderFileWaterFs = 105;
inline constexpr size_t kShaderFileWaterVs = 106;
// The highest named index; 110 to 112 are valid but have no constant. From 113 on, Expand returns
// an empty text.
inline constexpr size_t kShaderFileBrdf = 109;

}
