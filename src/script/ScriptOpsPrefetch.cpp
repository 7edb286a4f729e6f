#include "script/ScriptOpsGraphics.h"

#include "script/ScriptGraphicsHost.h"
#include "script/ScriptNumeric.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace hvn {

namespace {

using script_op::PopInts;
using script_op::PushIntResult;

// The tracker states before the walk: waiting for the indexes and counting missing groups.
constexpr int32_t kFirstWalkState = 2;
constexpr double kBytesToMebibytes = 1.0 / 1048576.0;
constexpr uint64_t kMaxSum = std::numeric_limits<uint64_t>::max();

// False, with nothing filled, while there is no prefetch.
bool FiguresOf(const ScriptVMState& state, ScriptPrefetchFigures& figures)
{
    ScriptGraphicsHost* host = ScriptOp::GraphicsHostOf(state);
    return host != nullptr && host->PrefetchFigures(figures);
}

// size x weight truncated to an unsigned 64-bit count; products beyond it saturate.
uint64_t WeightedSize(uint64_t size, float weight)
{
    double product = double(size) * double(weight);
    if (!(product > 0.0))
        return 0;
    if (product >= 18446744073709551616.0)
        return kMaxSum;
    return uint64_t(product);
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return b > kMaxSum - a ? kMaxSum : a + b; }

int32_t Mebibytes(uint64_t bytes) { return ScriptFloatToInt(double(bytes) * kBytesToMebibytes); }

// The share of an archive's needed groups still missing, times the share of its groups that are
// needed.
float RemainingWeight(const PrefetchRecord& record)
{
    float remaining = 0.0f;
    if (record.missingGroups > 0)
        remaining = 1.0f - std::min(float(record.missingFetched) / float(record.missingGroups), 1.0f);
    if (record.groupCount == 0)
        return 0.0f;
    return std::min(float(record.missingGroups) / float(record.groupCount), 1.0f) * remaining;
}

// What is on disk: every group that was never needed plus the needed ones fetched.
float FetchedWeight(const PrefetchRecord& record)
{
    if (record.groupCount == 0)
        return 1.0f;
    float needed = std::min(float(record.missingGroups) / float(record.groupCount), 1.0f);
    float fetched = 1.0f;
    if (record.missingGroups > 0)
        fetched = std::min(float(record.missingFetched) / float(record.missingGroups), 1.0f);
    return fetched * needed + (1.0f - needed);
}

const ScriptStatus* AllowPrefetchOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (ScriptGraphicsHost* host = ScriptOp::GraphicsHostOf(state))
        host->AllowPrefetch(v[0] == 1);
    return ScriptStatuses::Ok();
}

const ScriptStatus* PrefetchStartingOp(KilnApp*, ScriptVMState& state)
{
    ScriptPrefetchFigures figures;
    return PushIntResult(state, FiguresOf(state, figures) && figures.state < kFirstWalkState ? 1 : 0);
}

const ScriptStatus* DownloadRateOp(KilnApp*, ScriptVMState& state)
{
    ScriptPrefetchFigures figures;
    return PushIntResult(state, FiguresOf(state, figures) ? ScriptFloatToInt(1024.0f * figures.rate) : 0);
}

const ScriptStatus* SelectedSizeOp(KilnApp*, ScriptVMState& state)
{
    uint64_t sum = 0;
    ScriptPrefetchFigures figures;
    if (FiguresOf(state, figures)) {
        for (const PrefetchRecord& record : figures.records) {
            if (record.enabled)
                sum = SaturatingAdd(sum, record.size);
        }
    }
    return PushIntResult(state, Mebibytes(sum));
}

const ScriptStatus* RemainingSizeOp(KilnApp*, ScriptVMState& state)
{
    uint64_t sum = 0;
    ScriptPrefetchFigures figures;
    if (FiguresOf(state, figures)) {
        for (const PrefetchRecord& record : figures.records) {
            if (record.enabled)
                sum = SaturatingAdd(sum, WeightedSize(record.size, RemainingWeight(record)));
        }
    }
    return PushIntResult(state, Mebibytes(sum));
}

const ScriptStatus* FetchedSizeOp(KilnApp*, ScriptVMState& state)
{
    ScriptPrefetchFigures figures;
    if (!FiguresOf(state, figures) || figures.state < kFirstWalkState)
        return PushIntResult(state, 0);
    uint64_t sum = 0;
    for (const PrefetchRecord& record : figures.records) {
        if (record.enabled)
            sum = SaturatingAdd(sum, WeightedSize(record.size, FetchedWeight(record)));
    }
    return PushIntResult(state, ScriptFloatToInt(double(sum >> 20)));
}

// The probe's result value, then how far its run has come. One sample is always in hand, so the
// count of the others still waiting decides the share; a run with more waiting than it has slots
// reads as complete.
const ScriptStatus* ProbeProgressOp(KilnApp*, ScriptVMState& state)
{
    ScriptGraphicsHost* host = ScriptOp::GraphicsHostOf(state);
    ScriptProbeFigures probe;
    if (host == nullptr || !host->ProbeFigures(probe))
        probe = {};
    int32_t percent = 100;
    if (probe.slots > 0) {
        auto slots = int64_t(probe.slots);
        int64_t done = slots - 1 - int64_t(probe.queued);
        if (done < 0 || done > slots)
            done = slots;
        percent = ScriptFloatToInt(100.0 * double(done) / double(slots) + 0.5);
    }
    if (!state.PushInt(probe.result))
        return ScriptError::Raise();
    return PushIntResult(state, percent);
}

// Starts the probe's measuring run. A run already under way is left alone: measuring again would
// take the swap interval it set (0) as the one to give back at its end.
const ScriptStatus* ProbeStartOp(KilnApp*, ScriptVMState& state)
{
    if (ScriptGraphicsHost* host = ScriptOp::GraphicsHostOf(state))
        host->StartProbe();
    return ScriptStatuses::Ok();
}

// The world markers' sprite and model: pops the sprite id, then the model id above it.
const ScriptStatus* MarkerSpriteAndModelOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (ScriptGraphicsHost* host = ScriptOp::GraphicsHostOf(state))
        host->SetMarkerSpriteAndModel(v[0], v[1]);
    return ScriptStatuses::Ok();
}

struct PrefetchBinding {
    uint16_t opcode;
    ScriptHandler handler;
};

constexpr PrefetchBinding kPrefetchBindings[] = {
    { 1189, AllowPrefetchOp }, { 671, PrefetchStartingOp }, { 67, DownloadRateOp },
    { 512, SelectedSizeOp },   { 999, RemainingSizeOp },    { 1029, FetchedSizeOp },
    { 711, ProbeProgressOp },  { 652, ProbeStartOp },       { 399, MarkerSpriteAndModelOp },
};

} // namespace

namespace ScriptOp {

void RegisterPrefetchProgressOps(ScriptOpTable::Table& table)
{
    for (const PrefetchBinding& binding : kPrefetchBindings)
        BindGraphicsOp(table, binding.opcode, binding.handler);
}

} // namespace ScriptOp

} // namespace hvn
