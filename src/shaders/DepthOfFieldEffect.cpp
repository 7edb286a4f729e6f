#include "shaders/DepthOfFieldEffect.h"

#include "gl/ShaderProgram.h"

namespace hvn {

DepthOfFieldEffect::~DepthOfFieldEffect()
{
    for (SharedPtr<ShaderProgram>& program : m_programs)
        GiveBackAndDrop(program);
}

void DepthOfFieldEffect::ReleaseResources()
{
    for (SharedPtr<ShaderProgram>& program : m_programs)
        GiveBack(program);
}

}
