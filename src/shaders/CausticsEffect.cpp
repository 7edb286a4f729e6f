/*
 * Connects the renderer's caustics technique to the draws that show it. Init reserves the sampler
 * slot that Apply later binds the map to, and Configure has the host release and rebuild the
 * technique. Apply only forwards what the shared technique state holds at that moment, together
 * with fixed scale and fade values, so that state must be filled before the draw.
 */
#include "shaders/CausticsEffect.h"

#include "gl/DeviceCapabilities.h"
#include "gl/ShaderProgram.h"
#include "shaders/ShaderEffectHost.h"
#include "shaders/TextureEffects.h"

namespace hvn {

namespace {

constexpr UniformKey kCausticsMap = MakeUniformKey("uCausticsMap");
constexpr UniformKey kCausticsPlaneHeight = MakeUniformKey("uCausticsPlaneHeight");
constexpr UniformKey kCausticsViewProjMatrix = MakeUniformKey("uCausticsViewProjMatrix");
constexpr UniformKey kCausticsMapSize = MakeUniformKey("uCausticsMapSize");
constexpr UniformKey kCausticsComputeResolution = MakeUniformKey("uCausticsComputeResolution");
constexpr UniformKey kCausticsScale = MakeUniformKey("uCausticsScale");
constexpr UniformKey kCausticsRefractionScale = MakeUniformKey("uCausticsRefractionScale");
constexpr UniformKey kCausticsFade = MakeUniformKey("uCausticsFade");
constexpr UniformKey kCausticsOverWaterFade = MakeUniformKey("uCausticsOverWaterFade");

}

bool CausticsEffect::IsSupported() const
{
    const DeviceCapabilities& caps = Caps();
    return caps.imageLoadStore && caps.integerTextures && ShaderTierAbove2();
}

bool CausticsEffect::Init()
{
    // A negative slot means none was reserved, and the effect then reports failure.
    m_unit = Host()->ReserveSamplerSlot(EffectSamplerSlot::kCaustics);
    return m_unit >= 0;
}

bool CausticsEffect::Configure(int32_t level)
{
    if (!IsSupported())
        return false;
    Host()->ReleaseCausticsTechnique();
    // Cleared along with the release, so that no draw binds the map of the technique just given
    // up.
    technique.causticsMap = nullptr;
    // Tested after the release, so level -1 switches the effect off and also frees its technique.
    if (level == -1)
        return false;
    if (!Host()->CreateCausticsTechnique(kSizePair[0], kSizePair[1]))
        return false;
    technique.sizePair = kSizePair;
    return true;
}

bool CausticsEffect::Apply(EffectDraw& draw)
{
    AppendEffectTexture(draw, m_unit, technique.causticsMap, kCausticsMap);
    ShaderProgram& program = draw.program;
    // The shader receives a height 100 units below the technique's plane: 250 is sent as 150.
    program.SetUniformFloat(kCausticsPlaneHeight, technique.planeHeight - 100.0f);
    program.SetUniformMat4ByName(kCausticsViewProjMatrix, technique.viewProjMatrix.data(), true);
    program.SetUniformVec2(kCausticsMapSize, float(technique.mapSize[0]), float(technique.mapSize[1]));
    program.SetUniformVec2(kCausticsComputeResolution, float(technique.computeResolution[0]),
                           float(technique.computeResolution[1]));
    program.SetUniformFloat(kCausticsScale, 0.005f);
    program.SetUniformFloat(kCausticsRefractionScale, 0.18f);
    program.SetUniformFloat4(kCausticsFade, 2400.0f, 3.0f, 100.0f, 200.0f);
    program.SetUniformVec2(kCausticsOverWaterFade, 700.0f, 2300.0f);
    return true;
}

}
