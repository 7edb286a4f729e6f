#include "shaders/OutlineAndShadowEffect.h"

#include "gl/ShaderProgram.h"
#include "shaders/BlurKernels.h"
#include "shaders/PostProcessProgramSources.h"

namespace hvn {

namespace {

// The first ring is near-black: a blue of 2/255, not 0. Later rings are white.
constexpr std::array<float, 4> kFirstRing {0.0f, 0.0f, 0.007843138f, 1.0f};
constexpr std::array<float, 4> kLaterRings {1.0f, 1.0f, 1.0f, 1.0f};
constexpr float kByteUnit = 0.003921569f;

}

OutlineAndShadowEffect::~OutlineAndShadowEffect()
{
    GiveBackAndDrop(m_program);
}

void OutlineAndShadowEffect::ReleaseResources()
{
    GiveBack(m_program);
    m_layout.Reset();
}

bool OutlineAndShadowEffect::CreatePrograms()
{
    GiveBack(m_program);
    m_program = ObtainProgram(PostProcessProgram::OutlineAndShadow);
    return bool(m_program);
}

uint32_t OutlineAndShadowEffect::PassCount(int32_t ringCount, int32_t ringWidth, uint32_t shadowColour)
{
    if (ringWidth <= 0)
        return 1;
    const int64_t rings = ringCount > 0 ? ringCount : 0;
    const int64_t count = (rings + (shadowColour != 0 ? 1 : 0) + 1) * int64_t(ringWidth);
    return count > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(count);
}

OutlineAndShadowPass OutlineAndShadowEffect::PassAt(uint32_t index, uint32_t count, int32_t ringCount, int32_t ringWidth,
                                                    uint32_t shadowColour)
{
    OutlineAndShadowPass pass;
    const int64_t width = ringWidth > 0 ? ringWidth : 0;
    const int64_t outlinePasses = (ringCount > 0 ? ringCount : 0) * width;
    if (int64_t(index) < outlinePasses) {
        pass.colour = int64_t(index) < width ? kFirstRing : kLaterRings;
    } else {
        pass.shadow = true;
        pass.colour = {float((shadowColour >> 16) & 0xFF) * kByteUnit, float((shadowColour >> 8) & 0xFF) * kByteUnit,
                       float(shadowColour & 0xFF) * kByteUnit, float((shadowColour >> 24) & 0xFF) * kByteUnit};
    }
    pass.clamp = index + 1 == count;
    // The passes alternate like the Kawase passes, so that the last one writes the target.
    pass.writesTarget = KawasePassWritesTarget(index, count);
    return pass;
}

}
