#include "app/GlAppBase.h"

#include "app/FramePacing.h"
#include "core/Thread.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <unistd.h>

namespace hvn {

namespace {

int64_t SteadyNs()
{
    using namespace std::chrono;
    return int64_t(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepNs(int64_t ns)
{
    timespec request{time_t(ns / 1000000000), long(ns % 1000000000)};
    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}

} // namespace

bool GlAppBase::StartRenderer()
{
    if (!Start(m_startOptions))
        return false;
    ResetTickBase();
    return true;
}

void GlAppBase::ResetTickBase()
{
    m_tickBaseMs = SteadyNs() / 1000000;
    m_ticksDone = 1;
}

void GlAppBase::RunTicks(uint32_t due, bool stopWhenNormal)
{
    m_inTick = true;
    for (uint32_t i = 0; i < due; ++i) {
        Tick();
        ++m_totalTicks;
        ++m_ticksSinceRender;
        ++m_ticksDone;
        if (stopWhenNormal && !m_tickOnly)
            break;
        if (i + 1 < due && m_tickHook && !m_tickHook())
            break;
    }
    m_inTick = false;
}

void GlAppBase::Frame(float dt)
{
    if (!m_firstFrameDone) {
        // The thread that runs the first frame is the main thread.
        RecordMainThread();
        if (CurrentAlternateSignalStack() == nullptr)
            SetupMainThreadSignalStack();
    }
    AppBase::Frame(dt);
    if (!m_firstFrameDone) {
        OnFirstFrame();
        m_firstFrameDone = true;
    }

    int32_t cap = HasKeyboardFocus() ? m_foregroundCap : m_backgroundCap;
    m_previousFrameStartNs = m_frameStartNs;
    m_frameStartNs = SteadyNs();
    int64_t mark = m_pacingMarkNs;
    int64_t now = SteadyNs();
    m_pacingMarkNs = now;

    if (m_tickOnly) {
        ++m_loopFrames;
        frame_pacing::DueTicks due = frame_pacing::ComputeDueTicks(now / 1000000, m_tickBaseMs, m_tickLengthMs, m_ticksDone);
        m_ticksDone = due.ticksDone;
        if (due.due == 0) {
            // Nothing due: give the processor back instead of spinning.
            ::usleep(1000);
            return;
        }
        RunTicks(due.due, true);
        return;
    }

    frame_pacing::PaceResult pace = frame_pacing::Pace(cap, mark, now);
    if (pace.sleepNs > 0)
        SleepNs(pace.sleepNs);
    ++m_loopFrames;
    m_pacingMarkNs = pace.frameMark;
    frame_pacing::DueTicks due = frame_pacing::ComputeDueTicks(pace.frameMark / 1000000, m_tickBaseMs, m_tickLengthMs, m_ticksDone);
    m_ticksDone = due.ticksDone;
    RunTicks(due.due, false);
    // FIXME: drawing and presenting need the window and the render device; until the application
    // owns them a normal-mode frame runs its ticks only, and an uncapped idle frame yields.
    if (due.due == 0 && cap == 0)
        ::usleep(1000);
}

} // namespace hvn
