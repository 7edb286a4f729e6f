/*
 * Turns lists of effect ids into bit sets, and bit sets into the #define lines that switch
 * features on in GLSL text. One table, indexed by id, supplies both the name lookup and the
 * writer. A set has room for 128 ids but only 106 have names, so each function here checks that
 * bound before it sets a bit or reads the table.
 */
#include "shaders/ShaderEffectSet.h"

#include <ostream>

namespace hvn {

namespace {

// An entry's place is its id: TEXTURE_FORCED_FLAG is 63, the top bit of word 0, and
// COMPRESSED_NORMALS is 64, the lowest bit of word 1. Inserting or reordering names changes what
// existing ids mean. A name dropped from the list would still compile and leave a null pointer at
// the end.
constexpr const char* kEffectNames[kShaderEffectCount] = {
    "DEBUG_WIREFRAME", "DEBUG_ALBEDO", "DEBUG_NORMALS", "DEBUG_TANGENTS", "DEBUG_BITANGENTS", "DEBUG_FRESNEL",
    "DEBUG_SUNLIGHT_SHADOW_CASCADE", "GAMMA_CORRECT_INPUTS", "DEBUG_EMISSIVE_MAP", "DEBUG_EMISSIVE_SCALE",
    "DEBUG_SPECULAR_MAP", "DEBUG_POINTLIGHTS", "DEBUG_POINTLIGHTS_SPECULAR", "DEBUG_GEOMETRY_INSTANCE_COLOUR",
    "DEBUG_VERTEX_BONE_COLOUR", "DEBUG_TEXEL_DENSITY", "DEBUG_KV8_EMISSIVE", "DEBUG_KV8_ROUGHNESS",
    "DEBUG_KV8_METALNESS", "LOW_PRECISION", "IRRADIANCE_LIGHTING", "AMBIENT_LIGHTING", "DIFFUSE_LIGHTING",
    "SPECULAR_LIGHTING", "ALBEDO_LIGHTING", "POINT_LIGHTING", "TEXTURE_ALBEDO_GLOBAL", "DEFERRED_SHADOWS",
    "SUNLIGHT_DIRECT_LIGHTING", "SUNLIGHT_SHADOWS", "SUNLIGHT_SHADOWS_CASCADE_TEXTURE_SELECTION",
    "SHADOWS_QUALITY_LOW", "SHADOWS_QUALITY_MED", "SHADOWS_QUALITY_HIGH", "SHADOWS_QUALITY_ULTRA",
    "POINT_LIGHT_SHADOWS", "POINT_LIGHT_SHADOWS_PASS", "TRANSLUCENT_SHADOWS", "IRRADIANCE", "SOFT_DISABLE_IRRADIANCE",
    "SUPPRESS_LIGHT_FLICKER", "GOURAUD_SHADING", "CAUSTICS", "CAUSTICS_COMPUTE", "CAUSTICS_STENCIL",
    "CAUSTICS_OVERWATER", "LIGHT_SCATTERING", "SKYBOX_LIGHT_SCATTERING", "VOLUMETRIC_SCATTERING",
    "GLOBAL_ENVIRONMENTMAPPING", "VIEWPORTMAP", "POINT_LIGHTING_VERTEX_DATA", "POINT_LIGHTING_SPECULAR",
    "FOG_DISTANCE", "FOG_DEPTH", "KV8_MATERIAL", "DIFFUSE_MAP", "NORMAL_MAP", "PER_FRAGMENT_TANGENTS",
    "TEXTURE_ATLAS", "HDR_SCALE", "TEXTURE_ALPHA_USAGE", "ALPHA_ENABLED", "TEXTURE_FORCED_FLAG",
    "COMPRESSED_NORMALS", "ETC_CHANNEL_SWIZZLE", "GUI_MIPMAP", "ANIMATION_VERTEX", "ANIMATION_BILLBOARD",
    "ANIMATION_COLOUR_HSL", "ANIMATION_COLOUR_RGB", "VIEW_TRANSFORMS", "VERTEX_TRANSFORMS2D", "VERTEX_COLOUR",
    "TINT", "SKYBOX_TRANSITION", "SKYBOX_TEXTURE_VISIBLE", "PUSH_TO_FARPLANE", "CLIP_PLANE", "CLIP_PLANE_CLAMP",
    "MSAA", "FORCE_OPAQUE", "DEPTH_ONLY_GEOMETRY_PASS", "TRANSITIONS", "MODEL_LOD", "PAUSE_MODEL_LOD",
    "FORCE_LOW_MODEL_LOD", "WATER_PARAMETERS", "WATER_NORMAL_MAPS", "WATER_DIFFUSE_MAPS", "WATER_FOAM_MAP",
    "WATER_EXTINCTION", "SOFT_PARTICLES", "VIEWPORTLOOKUPSCALE", "REFLECTION", "REFRACTION", "TRANSBLURENCY",
    "SSAO", "HBAO", "HBAO_PLUS", "DEBUG_SSAO", "BLUR_VERTICAL", "STIPPLE_CLIP_PLANE_FADE",
    "STIPPLE_TRANSPARENCY_CUTOUT", "DEBUG_DEFERRED_SHADOWS", "DEBUG_TERRAIN_SPECULAR_MAX",
};

constexpr const char kRule[] = "/***************************************************/\n";

}

ShaderEffectSet ShaderEffectSet::FromIdList(const uint8_t* ids, size_t length)
{
    ShaderEffectSet set;
    for (size_t i = 0; i < length; ++i) {
        // Set wraps the word index, so without this check byte 130 would land on bit 2 of word 0
        // and switch on DEBUG_NORMALS. Repeated ids change nothing, since Set only ORs.
        if (ids[i] < kShaderEffectCount)
            set.Set(ids[i]);
    }
    return set;
}

const char* ShaderEffectName(size_t id)
{
    return id < kShaderEffectCount ? kEffectNames[id] : nullptr;
}

std::ostream& WriteEffectDefines(const ShaderEffectSet& effects, std::ostream& stream)
{
    // The leading newline keeps the banner off an unfinished last line of the stream. An empty set
    // still gets the banner.
    stream << "\n" << kRule << "/***************** Effect Defines ******************/\n" << kRule;
    // Only the named ids are visited, so stray high bits of the second word never reach the text.
    for (size_t id = 0; id < kShaderEffectCount; ++id) {
        if (effects.Has(id))
            stream << "#define " << kEffectNames[id] << "\n";
    }
    stream << "\n/*************************************************/\n\n";
    return stream;
}

}
