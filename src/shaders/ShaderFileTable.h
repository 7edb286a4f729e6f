#pragma once

#include <cstddef>

namespace hvn {

// One file of the GLSL library: its path from the library root and its zlib-compressed text,
// both as NUL-terminated standard base64. Read-only program data.
struct ShaderFileEntry {
    const char* name;
    const char* body;
};

struct ShaderFileTable {
    const ShaderFileEntry* entries = nullptr;
    size_t count = 0;
};

// The library built into the program (generated from the GLSL tree at build time).
[[nodiscard]] ShaderFileTable EmbeddedShaderFiles();

// Indices callers use to name library files; the table's order is part of the interface.
inline constexpr size_t kShaderFileCount = 113;
inline constexpr size_t kShaderFileCommon = 6;
inline constexpr size_t kShaderFileConversionUtils = 7;
inline constexpr size_t kShaderFilePointLightIndices = 74;
inline constexpr size_t kShaderFilePointLightShadowMapping = 75;
inline constexpr size_t kShaderFileDirLightShadowMapping = 54;
inline constexpr size_t kShaderFileTextureAtlasLookup = 83;

}
