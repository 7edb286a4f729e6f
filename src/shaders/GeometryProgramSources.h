/*
 * Declares functions that each return the complete GLSL text of one shader stage as a new string.
 * They share one signature, so a caller can choose a writer by program kind and stage through a
 * single function pointer type. The generator, the effect set and the device capabilities come in
 * as const references, and the text is the only result. The two stages of a program have to be
 * written from the same effect set and capabilities, because the outputs one stage declares must
 * match the inputs the other reads when the program is linked. The parameter types and std::string
 * arrive through the one include.
 */
#pragma once

#include "shaders/ShaderSourceGenerator.h"

namespace hvn {

// Source writers of the lit 3D world programs: both stages of kinds 0 ModelGeometry,
// 1 ModelGeometryHighlight, 2 ModelGeometryNormal, 5 ModelBillboard, 6 Terrain, 7 TerrainNormal,
// 10 Water, 11 Particle and 20 EnvironmentReflection, and the fragment stage of 23 DeferredShadows.
// The shading itself lives in the library's body files. Program-building thread.

std::string ModelGeometryVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string ModelGeometryFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string ModelGeometryHighlightVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string ModelGeometryHighlightFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string ModelGeometryNormalVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string ModelGeometryNormalFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string ModelBillboardVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string ModelBillboardFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string TerrainVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string TerrainFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string TerrainNormalVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string TerrainNormalFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string WaterVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string WaterFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string ParticleVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string ParticleFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string EnvironmentReflectionVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string EnvironmentReflectionFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
// This kind has only a fragment writer here, so its vertex text has to come from another writer
// whose outputs match the inputs this text declares.
std::string DeferredShadowsFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);

}
