#include "app/GlAppBase.h"

#include <unistd.h>

namespace hvn {

bool GlAppBase::StartRenderer()
{
    return Start(m_startOptions);
}

void GlAppBase::Frame(float dt)
{
    AppBase::Frame(dt);
    // FIXME: frame pacing and the fixed 20 ms tick come with the window work; until then a
    // frame gives the processor back for a millisecond so an idle client does not spin.
    ::usleep(1000);
}

} // namespace hvn
