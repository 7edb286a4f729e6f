#pragma once

#include "gl/DeviceCapabilities.h"
#include "shaders/PostProcessProgramSources.h"
#include "shaders/ShaderEffectSet.h"
#include "shaders/ShaderSourceStream.h"

#include <string>
#include <vector>

namespace hvn::test {

// Devices the generator tables run against. Desktop is GLSL 3.30 with uniform blocks, depth
// textures, sRGB textures and depth clamping; the others each lack one capability.
enum class Device { Desktop, NoDepthTextures, NoSrgb, NoDepthClamp };

[[nodiscard]] DeviceCapabilities MakeDevice(Device device, int glslMajor = 3, int glslMinor = 30);

// Space-separated define names to a feature set; an unknown name fails the calling test.
[[nodiscard]] ShaderEffectSet EffectsFromNames(const std::string& names);

// The start-up feature list switched on when the scene manager is created.
[[nodiscard]] ShaderEffectSet StartUpEffects();

// The texts tables refer to by "@name" (declaration snippets, library files "@file:NAME" and
// generated helpers); a plain item is one line without its line break.
[[nodiscard]] std::string ResolveItem(const std::string& item, const DeviceCapabilities& caps);

// Finds each item in order, each starting at a line start at or after the end of the previous
// one. Answers "" or a description of the first item not found.
[[nodiscard]] std::string FindInOrder(const std::string& text, size_t from, const std::vector<std::string>& items);

// The mandatory fragments as an effect stream writes them.
[[nodiscard]] std::string ExpectedMandatoryFragments();

// The catalogue's masks as written in the program table: define names.
struct CatalogueCell {
    int kind;
    ShaderStageType stage;
    const char* first;
    const char* second;
};
[[nodiscard]] const std::vector<CatalogueCell>& CatalogueCells();
[[nodiscard]] const CatalogueCell& CellOf(int kind, ShaderStageType stage);

// Every switch set the composite cache can be asked for: operators 0 to 4 with bloom, tone
// mapping, sRGB output and colour correction each on and off, and with colour correction one to
// three remap tables as strips or volumes (without it the remap switches write nothing, so one
// set stands for them).
[[nodiscard]] std::vector<ToneMapBloomSwitches> EveryCompositeSwitchSet();

// "in"/"out" declarations written at the start of a line (interpolation, type and name; precision
// dropped), for comparing what a vertex stage hands to its fragment stage.
[[nodiscard]] std::vector<std::string> Varyings(const std::string& text, const char* direction);

}
