/*
 * Restarting one sequence replaces its own frames and selection but also writes the fade flag and
 * period into two file-local variables, which the static getters read, so the last restart sets
 * the timing for every sequence.
 */
#include "ui/InterfaceImageSequence.h"

namespace hvn {

namespace {

bool g_imageSequenceFade = false;
int32_t g_imageSequencePeriod = InterfaceImageSequence::kDefaultFramePeriod;

} // namespace

void InterfaceImageSequence::Restart(int32_t newSelection, int32_t period, bool fade)
{
    frames.clear();
    selection = newSelection == comparedId ? -1 : newSelection;
    g_imageSequenceFade = fade;
    g_imageSequencePeriod = period <= 0 ? 1 : period;
}

bool InterfaceImageSequence::FadeFlag() { return g_imageSequenceFade; }

int32_t InterfaceImageSequence::FramePeriod() { return g_imageSequencePeriod; }

void InterfaceImageSequence::ResetSharedValues()
{
    g_imageSequenceFade = false;
    g_imageSequencePeriod = kDefaultFramePeriod;
}

} // namespace hvn
