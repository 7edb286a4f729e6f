/*
 * Declares the writers that turn a feature set and a device's capabilities into shader text, one
 * function per stage. They share one signature, and each returns its text as a new string. Most
 * programs pair a vertex writer with a fragment writer, but the occlusion programs take a common
 * vertex stage and the deferred shadows have only a vertex writer here.
 */
#pragma once

#include "shaders/ShaderSourceGenerator.h"

namespace hvn {

// Source writers of the full-screen and sky programs: kinds 15 SkyBox, 16 TextureCopy,
// 17 GeometryAwareBlur, 18 Hbao, 19 Ssao, 21 CubemapBlend, 22 ShadowCascadeSelection,
// 23 DeferredShadows (vertex) and 24 DepthDownsample. Program-building thread.

std::string SkyBoxVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string SkyBoxFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string TextureCopyVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string TextureCopyFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
// The vertex stage shared by the three ambient-occlusion programs.
std::string OcclusionVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
// This and the next two fragment stages read what OcclusionVertexSource outputs, so a change to
// that stage's outputs has to suit all three or their programs stop linking.
std::string GeometryAwareBlurFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string HbaoFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string SsaoFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string CubemapBlendVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string CubemapBlendFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string ShadowCascadeSelectionVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string ShadowCascadeSelectionFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
// Has no fragment counterpart among these declarations, unlike the sky, copy, cubemap, cascade and
// downsample pairs.
std::string DeferredShadowsVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string DepthDownsampleVertexSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);
std::string DepthDownsampleFragmentSource(const ShaderSourceGenerator&, const ShaderEffectSet&, const DeviceCapabilities&);

}
