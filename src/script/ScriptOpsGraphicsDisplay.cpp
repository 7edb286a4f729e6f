/*
 * Lets scripts read and change the window mode, the full-screen size and the render scale. A
 * handler pops its operands, looks up the graphics host and what it needs behind it, and acts only
 * if that exists; otherwise it pushes a fallback or does nothing and still succeeds. Errors are
 * raised only for a failed pop or push. The full-screen size is kept in the window mode option and
 * matched against the host's display-mode list, which is fetched afresh for each operation.
 */
#include "script/ScriptOpsGraphics.h"

#include "script/ScriptGraphicsHost.h"
#include "script/ScriptNumeric.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"
#include "settings/GraphicsSettings.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

using script_op::PopInts;
using script_op::PushIntResult;

constexpr int32_t kResizableMode = 2;
constexpr int32_t kFullScreenMode = 3;

// The render-target heuristic: 0.2857143 of the display factor is what one target step is worth,
// and the automatic target aims at 600 lines for a 1065:600 window (wider windows keep 600).
constexpr float kFactorStep = 0.2857143f;
constexpr int32_t kTargetLines = 600;
constexpr int32_t kWidestAspect = 1065;
// This is 1066 * 600. In integers 639600 / 1065 is 600, so the line count does not jump where the
// fixed 600 takes over.
constexpr int32_t kTargetArea = 639600;

const ScriptStatus* SetResizableModeOp(KilnApp*, ScriptVMState& state)
{
    ScriptGraphicsHost* host = ScriptOp::GraphicsHostOf(state);
    GraphicsSettings* settings = host != nullptr ? host->Settings() : nullptr;
    if (settings != nullptr)
        settings->WindowMode().SetValue(kResizableMode, host->Renderer(), host->Effects());
    return ScriptStatuses::Ok();
}

// Full screen is entered only through the resolution operation, so a request for it here is ignored.
const ScriptStatus* ChangeWindowModeOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    // Popped before the host is looked up, so the stack ends up the same with or without a host.
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ScriptGraphicsHost* host = ScriptOp::GraphicsHostOf(state);
    GraphicsSettings* settings = host != nullptr ? host->Settings() : nullptr;
    if (settings == nullptr || v[0] == kFullScreenMode)
        return ScriptStatuses::Ok();
    // The window leaves full screen before the option takes the new mode; a failure to leave is
    // ignored.
    if (host->IsFullScreen())
        (void)host->SetWindowFullScreen(false);
    settings->WindowMode().SetValue(v[0], host->Renderer(), host->Effects());
    return ScriptStatuses::Ok();
}

// Pops width and height (height on top). Pushes 1 once the option has taken the full-screen mode,
// whatever the window call returns, and 0 when it has not or there are no settings.
const ScriptStatus* FullScreenResolutionOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ScriptGraphicsHost* host = ScriptOp::GraphicsHostOf(state);
    GraphicsSettings* settings = host != nullptr ? host->Settings() : nullptr;
    if (settings == nullptr)
        return PushIntResult(state, 0);
    GraphicsOptions::WindowMode& mode = settings->WindowMode();
    mode.SetFullScreenSize(v[0], v[1]);
    // Kept for the way back, in case the option does not take the full-screen mode.
    int32_t remembered = mode.GetValue();
    mode.SetValue(kFullScreenMode, host->Renderer(), host->Effects());
    if (mode.GetValue() != kFullScreenMode) {
        mode.Set(remembered, host->Renderer(), host->Effects(), true);
        return PushIntResult(state, 0);
    }
    ScriptDisplayModes modes = host->DisplayModes();
    ScriptDisplayMode size { v[0], v[1] };
    // An unlisted size is replaced by entry 0, the desktop size, and saved again: 800x600 on a
    // 1920x1080 desktop, which lists 1920x1080 and 960x540, ends as 1920x1080. With an empty list
    // the request is used as given.
    if (modes.Find(size) < 0 && modes.count > 0) {
        size = modes.modes[0];
        mode.SetFullScreenSize(size.width, size.height);
    }
    host->SetFullScreenDisplayMode(size.width, size.height);
    if (host->IsFullScreen())
        host->HandleWindowResize();
    else
        (void)host->SetWindowFullScreen(true);
    return PushIntResult(state, 1);
}

// Pushes -1 both without settings and when the saved size is not in the current list.
const ScriptStatus* SavedModeIndexOp(KilnApp*, ScriptVMState& state)
{
    ScriptGraphicsHost* host = ScriptOp::GraphicsHostOf(state);
    GraphicsSettings* settings = host != nullptr ? host->Settings() : nullptr;
    if (settings == nullptr)
        return PushIntResult(state, -1);
    GraphicsOptions::WindowMode& mode = settings->WindowMode();
    return PushIntResult(state, host->DisplayModes().Find({ mode.FullScreenWidth(), mode.FullScreenHeight() }));
}

const ScriptStatus* DisplayModeOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ScriptGraphicsHost* host = ScriptOp::GraphicsHostOf(state);
    ScriptDisplayMode mode;
    if (host != nullptr) {
        ScriptDisplayModes modes = host->DisplayModes();
        // The cast turns -1 into 4294967295, so one comparison rejects negative and too large
        // indices.
        if (uint32_t(v[0]) < modes.count)
            mode = modes.modes[v[0]];
    }
    // Width goes first, which leaves height on top of the stack.
    if (!state.PushInt(mode.width))
        return ScriptError::Raise();
    return PushIntResult(state, mode.height);
}

const ScriptStatus* DisplayModeCountOp(KilnApp*, ScriptVMState& state)
{
    ScriptGraphicsHost* host = ScriptOp::GraphicsHostOf(state);
    return PushIntResult(state, host != nullptr ? int32_t(host->DisplayModes().count) : 0);
}

// Fits the rendered area into width x height of the window. A window without area has no scale
// that fits, so the scale is left alone rather than made infinite.
const ScriptStatus* ScaleToFitOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ScriptGraphicsHost* host = ScriptOp::GraphicsHostOf(state);
    ScriptRenderResolution* resolution = host != nullptr ? host->Resolution() : nullptr;
    int32_t windowWidth = 0;
    int32_t windowHeight = 0;
    if (resolution == nullptr || !host->WindowSize(windowWidth, windowHeight) || windowWidth == 0 || windowHeight == 0)
        return ScriptStatuses::Ok();
    // The smaller ratio wins so that both sides fit: 500x200 in a 1000x800 window gives min(0.25,
    // 0.5) = 0.25.
    float scale = std::min(float(v[1]) / float(windowHeight), float(v[0]) / float(windowWidth));
    if (!std::isfinite(scale) || scale == resolution->Scale())
        return ScriptStatuses::Ok();
    resolution->SetScale(scale);
    resolution->Update();
    return ScriptStatuses::Ok();
}

// The render resolution for a target line count, or (below 1) the automatic target of the window's
// aspect. Zero-sized windows and an unknown display value leave everything as it is.
const ScriptStatus* RenderTargetOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    ScriptGraphicsHost* host = ScriptOp::GraphicsHostOf(state);
    ScriptRenderResolution* resolution = host != nullptr ? host->Resolution() : nullptr;
    int32_t display = host != nullptr ? host->DisplayValue() : 0;
    // The display value is a divisor further down, so zero must not get past here.
    if (resolution == nullptr || display <= 0)
        return ScriptStatuses::Ok();
    if (v[0] >= 1) {
        int32_t target = v[0];
        float step = kFactorStep * host->DisplayFactor();
        // Reached only with a display factor above about 3.5. A factor of 7 makes the step about
        // 2, and a request for 601 lines becomes ceil(300.5) = 301.
        if (step > 1.0f)
            target = ScriptFloatToInt(std::ceil(float(v[0]) / step));
        resolution->SetScale(float(target) / float(display));
        resolution->Update();
        return ScriptStatuses::Ok();
    }
    int32_t width = 0;
    int32_t height = 0;
    if (!host->WindowSize(width, height) || height == 0)
        return ScriptStatuses::Ok();
    float reciprocal = 1.0f / float(height);
    // The window's width when scaled to 600 lines: 1024x1024 gives 600, 1024x512 gives 1200.
    int32_t aspect = ScriptFloatToInt(float(int64_t(width) * kTargetLines) * reciprocal);
    if (aspect <= 0)
        return ScriptStatuses::Ok();
    // The aspect is above zero here, as the division needs. An aspect of 600 gives 639600 / 600 =
    // 1066 lines, one of 1200 gives the fixed 600.
    int32_t lines = aspect > kWidestAspect ? kTargetLines : kTargetArea / aspect;
    // The product needs 64 bits: an aspect of 1 yields 639600 lines, which times a display value
    // of 4000 exceeds the 32-bit range.
    int32_t target = ScriptFloatToInt(std::ceil(float(int64_t(display) * lines) * reciprocal));
    if (target > 0) {
        resolution->SetAutomaticTarget(target);
        resolution->SetTarget(target, false);
    }
    return ScriptStatuses::Ok();
}

struct GraphicsDisplayBinding {
    uint16_t opcode;
    ScriptHandler handler;
};

// Opcodes 92 and 1517 share a handler, but an opcode may be listed only once, since binding
// verifies that its slot is free.
constexpr GraphicsDisplayBinding kDisplayBindings[] = {
    { 1416, SetResizableModeOp }, { 1108, ChangeWindowModeOp }, { 524, FullScreenResolutionOp },
    { 105, SavedModeIndexOp },    { 457, DisplayModeOp },       { 183, DisplayModeCountOp },
    { 92, ScaleToFitOp },         { 1517, ScaleToFitOp },       { 340, RenderTargetOp },
};

} // namespace

namespace ScriptOp {

void RegisterGraphicsDisplayOps(ScriptOpTable::Table& table)
{
    for (const GraphicsDisplayBinding& binding : kDisplayBindings)
        BindGraphicsOp(table, binding.opcode, binding.handler);
}

} // namespace ScriptOp

} // namespace hvn
