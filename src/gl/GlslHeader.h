#pragma once

#include <string>

namespace hvn {

struct ShaderLanguage;

// The text every GLSL stage the client compiles starts with: the version line, extensions and the
// compatibility names (texture2DLodCompat, textureGatherCompat, UNIFORM_BUFFER_BEGIN, isNaN and
// the others) that let one body of shader text compile from GLSL 1.10 to 4.60. The built-in
// program sets write their literal texts after it; the program generators through their source
// streams. A pure function of the device's language facts; any thread.
[[nodiscard]] std::string MakeGlslStageHeader(bool fragmentStage, const ShaderLanguage& language);

// Macros that index an array of the given size by a non-constant index.
[[nodiscard]] std::string MakeNonConstIndexMacros(int size);

}
