#include "handlers/PathEffectList.h"

namespace hvn {

float PathEffect::AngleFromByte(uint8_t angleByte)
{
    // 2 pi / 256 in single precision.
    constexpr float kRadiansPerStep = 0.024543693f;
    return angleByte == 255 ? -1.0f : float(angleByte) * kRadiansPerStep;
}

void PathEffectList::Add(const PathEffectArguments& arguments)
{
    if (m_effects.size() >= kCapacity) {
        m_scene.Dispose(*m_effects.front());
        m_effects.pop_front();
    }
    if (!m_scene.HasEffectNode())
        return;
    auto effect = std::make_unique<PathEffect>();
    effect->values = arguments;
    effect->angle = PathEffect::AngleFromByte(arguments.angleByte);
    m_effects.push_back(std::move(effect));
}

} // namespace hvn
