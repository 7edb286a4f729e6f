/*
 * Names shader types so that headers can point to them without their definitions.
 */
#pragma once

namespace hvn {

class ShaderIncludeResolver;
class ShaderSourceStream;
struct ShaderEffectSet;
struct ShaderFileEntry;
struct ShaderFileTable;
struct ShaderLanguage;

}
