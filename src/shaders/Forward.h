#pragma once

namespace hvn {

class DepthOfFieldEffect;
class EquirectangularFromCubemapEffect;
class FxaaEffect;
class OutlineAndShadowEffect;
class PostProcessEffect;
class ShaderIncludeResolver;
class ShaderProgramCache;
class SourceProgramCache;
class ToneMapBloomEffect;
class UniformBlockBinder;
struct CachedProgram;
struct PreloadRecord;
class ShaderSourceStream;
struct ShaderEffectSet;
struct ShaderFileEntry;
struct ShaderFileTable;
struct ShaderLanguage;

}
