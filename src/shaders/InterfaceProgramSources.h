/*
 * Declares the stage writers that InterfaceProgramSources.cpp defines. Each call builds its text
 * afresh from its arguments and returns it by value, with no state kept between calls. For a given
 * program, both writers need the same effect set and capabilities, or their varyings may not match
 * at link time.
 */
#pragma once

#include "shaders/ShaderSourceGenerator.h"

namespace hvn {

// Source writers of the interface canvas programs and the depth-only passes, one per stage of
// kinds 14 VertexColour2D, 13 Gui, 8 VertexColour3D, 9 ShadowDepth, 3 ModelDepth,
// 4 ModelPointLightShadow and 12 ParticleShadow. Program-building thread.

std::string VertexColour2DVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string VertexColour2DFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string GuiVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string GuiFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
// The VertexColour3D pair takes an effect set to fit the common signature, but its text does not
// depend on it.
std::string VertexColour3DVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string VertexColour3DFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string ShadowDepthVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string ShadowDepthFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
// The ModelDepth and ModelPointLightShadow writers share their bodies, so a change made for one
// kind can reach the other.
std::string ModelDepthVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string ModelDepthFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string ModelPointLightShadowVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string ModelPointLightShadowFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string ParticleShadowVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string ParticleShadowFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);

}
