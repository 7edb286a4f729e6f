#include "shaders/OutlineAndShadowEffect.h"

#include "gl/ShaderProgram.h"
#include "shaders/PostProcessProgramSources.h"

namespace hvn {

OutlineAndShadowEffect::~OutlineAndShadowEffect()
{
    GiveBackAndDrop(m_program);
}

void OutlineAndShadowEffect::ReleaseResources()
{
    GiveBack(m_program);
}

bool OutlineAndShadowEffect::CreatePrograms()
{
    GiveBack(m_program);
    m_program = ObtainProgram(PostProcessProgram::OutlineAndShadow);
    return bool(m_program);
}

}
