#include "shaders/OutlineAndShadowEffect.h"

#include "gl/ShaderProgram.h"

namespace hvn {

OutlineAndShadowEffect::~OutlineAndShadowEffect()
{
    GiveBackAndDrop(m_program);
}

void OutlineAndShadowEffect::ReleaseResources()
{
    GiveBack(m_program);
}

}
