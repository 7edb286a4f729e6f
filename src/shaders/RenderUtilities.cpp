/*
 * Prepares state that draws share: the shadow-map sampler, the cube-face orientations, the texture
 * atlas bindings and the skinning uniforms. The atlas and bone functions work on one draw's
 * program, and the atlas function also appends to that draw's texture list. Uniform values persist
 * in a GL program from draw to draw, so SetBoneUniforms writes defaults for missing arrays instead
 * of leaving the previous model's data in place.
 */
#include "shaders/RenderUtilities.h"

#include "shaders/AtlasGrid.h"
#include "gl/DeviceCapabilities.h"
#include "gl/DrawStateRecords.h"
#include "gl/SamplerState.h"
#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"

namespace hvn {

namespace {

// Filter-mode rows of the sampler table.
constexpr uint32_t kFilterNearest = 0;
constexpr uint32_t kFilterLinear = 7;
constexpr uint32_t kFilterDepthCompare = 16;
constexpr uint32_t kLessOrEqual = 0x0203;
// The sine and cosine of 45 degrees. A quaternion holds half the rotation angle, so this makes the
// quarter turns below.
constexpr float kHalfRoot2 = 0.70710677f;
constexpr UniformKey kTextureAtlas = MakeUniformKey("uTextureAtlas");
constexpr UniformKey kTextureAtlasSettings = MakeUniformKey("uTextureAtlasSettings");
constexpr UniformKey kAtlasMeta = MakeUniformKey("uAtlasMeta");

}

void SetShadowMapDefaults(SamplerState& state, const DeviceCapabilities& caps)
{
    if (caps.shadowSamplers)
        state.filter = kFilterDepthCompare;
    else
        state.filter = caps.depthTextureFiltering ? kFilterLinear : kFilterNearest;
    // A lookup outside the map repeats the edge texel instead of wrapping round to the opposite
    // side.
    state.SetWrap(SamplerState::kClampToEdge);
    state.lodBias = 0.0f;
    state.maxAnisotropy = 1.0f;
    // Uses the same capability test as the filter above, so the comparison function and the
    // comparison filter are switched on together.
    state.compareFunc = caps.shadowSamplers ? kLessOrEqual : SamplerState::kNever;
    state.borderColour = {0.0f, 0.0f, 0.0f, 0.0f};
    state.minLod = 0.0f;
    state.maxLod = 0.0f;
}

std::array<Quaternion, 6> MakeCubeFaceOrientations(const Quaternion& base)
{
    // The components are in the order x, y, z, w, which makes this the identity.
    const Quaternion none {0.0f, 0.0f, 0.0f, 1.0f};
    const Quaternion plusY {0.0f, kHalfRoot2, 0.0f, kHalfRoot2};
    const Quaternion minusY {0.0f, -kHalfRoot2, 0.0f, kHalfRoot2};
    const Quaternion plusX {kHalfRoot2, 0.0f, 0.0f, kHalfRoot2};
    const Quaternion minusX {-kHalfRoot2, 0.0f, 0.0f, kHalfRoot2};
    const Quaternion halfX {1.0f, 0.0f, 0.0f, 0.0f};
    const Quaternion halfY {0.0f, 1.0f, 0.0f, 0.0f};
    const Quaternion halfZ {0.0f, 0.0f, 1.0f, 0.0f};
    // Rows are in face order. Faces 4 and 5 differ by a half turn about Y, so they look in
    // opposite directions along one axis.
    const std::array<std::array<Quaternion, 2>, 6> turns {{
        {plusY, halfX},
        {minusY, halfX},
        {minusX, halfZ},
        {plusX, halfZ},
        {none, halfZ},
        {halfY, halfZ},
    }};
    std::array<Quaternion, 6> faces;
    for (size_t k = 0; k < faces.size(); ++k) {
        Quaternion::Multiply(faces[k], base, turns[k][0]);
        // The output is also the left operand here, so Multiply has to read its inputs before it
        // writes the result.
        Quaternion::Multiply(faces[k], faces[k], turns[k][1]);
    }
    return faces;
}

void BindTextureAtlas(PipelineState& state, ShaderProgram& program, const TextureAtlasBinding& atlas,
                      int32_t atlasUnit, int32_t settingsUnit)
{
    if (!atlas.grid || atlasUnit == -1)
        return;
    TextureBinding texture;
    texture.texture = atlas.texture;
    texture.slot = atlasUnit;
    // Locations belong to the linked program, so they are looked up for each program and not kept
    // with the atlas.
    texture.location = program.GetUniformLocation(kTextureAtlas);
    texture.flag = 1;
    state.textures.PushBack(texture);
    TextureBinding settings;
    settings.texture = atlas.settings;
    settings.slot = settingsUnit;
    settings.location = program.GetUniformLocation(kTextureAtlasSettings);
    settings.flag = 1;
    state.textures.PushBack(settings);
    const AtlasGrid& grid = *atlas.grid;
    // An atlas without a size yet gives 0 here, and the shader then receives 0 in place of a
    // division by zero.
    const float size = grid.TextureSize() > 0 ? float(grid.TextureSize()) : 0.0f;
    const uint32_t count = grid.Descriptor().shaderCounts[grid.Border() ? 1 : 0];
    // The count becomes a float before 1 is taken off, so a count of 0 gives -1 and not a wrapped
    // unsigned number.
    program.SetUniformFloat4(kAtlasMeta, float(grid.CellsPerSide()), float(grid.Descriptor().cellSize),
                             size > 0.0f ? 1.0f / size : 0.0f, float(count) - 1.0f);
}

namespace {

struct DefaultBoneArrays {
    DefaultBoneArrays()
    {
        for (int32_t bone = 0; bone < kDefaultBoneCount; ++bone) {
            // A bone is three rows of four floats, and row * 5 walks the diagonal. Bone 1 gets its
            // ones at 12, 17 and 22.
            for (int32_t row = 0; row < 3; ++row)
                transforms[size_t(bone * 12 + row * 4 + row)] = 1.0f;
        }
    }
    std::array<float, size_t(kDefaultBoneCount) * 12> transforms {};
    // Serves both the label deltas and the billboard label transforms, as each needs the same
    // number of vec4 values.
    std::array<float, size_t(kDefaultLabelCount) * 4> zeros {};
};

const DefaultBoneArrays& Defaults()
{
    static const DefaultBoneArrays kDefaults;
    return kDefaults;
}

}

void SetBoneUniforms(const BoneUniformData* bones, ShaderProgram& program)
{
    static constexpr UniformKey kBoneTransforms = MakeUniformKey("uBoneTransforms");
    static constexpr UniformKey kLabelDeltas = MakeUniformKey("uLabelDeltas");
    static constexpr UniformKey kBillboardLabelTransforms = MakeUniformKey("uBillboardLabelTransforms");
    const DefaultBoneArrays& defaults = Defaults();
    const BoneUniformData none;
    // A null argument becomes an empty record, so it takes the same default branches as missing
    // arrays.
    const BoneUniformData& data = bones ? *bones : none;
    // The count passed on is in vec4 rows: 20 bones send 60, the defaults send 56 * 3 = 168.
    if (data.boneTransforms && data.boneCount > 0)
        program.SetUniformVec4Array(kBoneTransforms, data.boneCount * 3, data.boneTransforms, false);
    else
        program.SetUniformVec4Array(kBoneTransforms, kDefaultBoneCount * 3, defaults.transforms.data(), false);
    if (data.labelDeltas && data.labelCount > 0)
        program.SetUniformVec4Array(kLabelDeltas, data.labelCount, data.labelDeltas, true);
    else
        program.SetUniformVec4Array(kLabelDeltas, kDefaultLabelCount, defaults.zeros.data(), true);
    // This return skips all that follows, so a uniform that other programs also need must be set
    // above it.
    if (program.GetUniformLocation(kBillboardLabelTransforms) < 0)
        return;
    if (data.billboardLabelTransforms && data.billboardLabelCount > 0)
        program.SetUniformVec4Array(kBillboardLabelTransforms, data.billboardLabelCount, data.billboardLabelTransforms, true);
    else
        program.SetUniformVec4Array(kBillboardLabelTransforms, kDefaultLabelCount, defaults.zeros.data(), true);
}

}
