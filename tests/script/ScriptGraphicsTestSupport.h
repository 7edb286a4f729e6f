/*
 * Tests of the options operations use these fakes to choose what a script sees of the window,
 * prefetch and probe, and to read back what it asked for. The fixture builds real settings, hands
 * them to the fake host and attaches the host to the script runner through an environment. A test
 * sets the host's public fields, runs a body and then checks the int stack, the settings, or the
 * host's counters and recorded arguments. Expected values can also come from a Python model run as
 * a separate process.
 */
#pragma once
// A graphics host over the real graphics settings for the options operation tests: the window,
// the status report, the prefetch, the probe and the render resolution are recording fakes.

#include "script/ScriptEnvironment.h"
#include "script/ScriptGraphicsHost.h"
#include "settings/HardwareProbe.h"

#include "ScriptTestSupport.h"
#include "settings/GraphicsTestSupport.h"
#include "support/TreePaths.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kiln_test {

class FakeResolution final : public hvn::ScriptRenderResolution {
public:
    float Scale() const override { return scale; }
    void SetScale(float s) override { scale = s; }
    void Update() override { ++updates; }
    void SetAutomaticTarget(int32_t target) override { automaticTarget = target; }
    // The renderer's own rule for a target given without the factor: target / display value.
    void SetTarget(int32_t target, bool divide) override
    {
        // The target is recorded before the test on its sign, so zero and negative targets show up
        // in targets while scale and updates stay as they were. The divide argument is only noted
        // and does not alter the result: target 3 with display 4 gives 0.75 either way.
        targets.push_back(target);
        divided = divide;
        if (target > 0) {
            scale = float(target) / float(display);
            Update();
        }
    }

    Margins WindowMarginsToCanvas() const override { return windowEdges; }
    void SetViewportMargins(const Margins& forResolution, const Margins& forCanvas) override
    {
        resolutionMargins = forResolution;
        canvasMargins = forCanvas;
        // One call raises both updates and canvasUpdates, so a test that counts updates must
        // include the margin changes.
        Update();
        ++canvasUpdates;
    }

    float scale = 1.0f;
    int32_t updates = 0;
    Margins windowEdges;
    Margins resolutionMargins;
    // Starting at -1 on every side lets a test tell margins set to zero from margins never set.
    Margins canvasMargins { -1, -1, -1, -1 };
    int32_t canvasUpdates = 0;
    int32_t automaticTarget = 0;
    std::vector<int32_t> targets;
    bool divided = false;
    int32_t display = 1;
};

class FakeGraphicsHost final : public hvn::ScriptGraphicsHost {
public:
    FakeGraphicsHost(hvn::OptionRenderer& renderer, hvn::OptionEffectSet& effects)
        : m_renderer(renderer)
        , m_effects(effects)
    {
    }

    hvn::GraphicsSettings* Settings() override { return settings; }
    hvn::OptionRenderer& Renderer() override { return m_renderer; }
    hvn::OptionEffectSet& Effects() override { return m_effects; }
    bool IsFullScreen() const override { return fullScreen; }
    bool SetWindowFullScreen(bool on) override
    {
        // The request is recorded even when it is refused. With fullScreenSucceeds off, fullScreen
        // keeps its old value and the caller gets false.
        fullScreenCalls.push_back(on);
        if (fullScreenSucceeds)
            fullScreen = on;
        return fullScreenSucceeds;
    }
    bool DesktopSize(int32_t& w, int32_t& h) const override
    {
        // The sizes are written even when hasWindow is false, so only the result tells the caller
        // whether to use them. WindowSize below does the same.
        w = desktopWidth;
        h = desktopHeight;
        return hasWindow;
    }
    void SetFullScreenDisplayMode(int32_t w, int32_t h) override { displayMode = { w, h }; }
    void HandleWindowResize() override { ++resizes; }
    bool WindowSize(int32_t& w, int32_t& h) const override
    {
        w = windowWidth;
        h = windowHeight;
        return hasWindow;
    }
    void SendWindowStatus() override { ++windowReports; }
    void ClearStatusFlag() override { ++statusClears; }
    bool PrefetchFigures(hvn::ScriptPrefetchFigures& figures) override
    {
        // The figures are filled whether or not there is a prefetch; hasPrefetch decides only the
        // result. ProbeFigures follows the same pattern.
        figures = { prefetchState, prefetchRate, records };
        return hasPrefetch;
    }
    void AllowPrefetch(bool allowed) override { prefetchAllowed = allowed; }
    void RestartPrefetch() override { ++prefetchRestarts; }
    bool ProbeFigures(hvn::ScriptProbeFigures& figures) override
    {
        figures = probe;
        return hasProbe;
    }
    void StartProbe() override
    {
        ++probeStarts;
        // The counter goes up with or without a real probe, so a test can check the request alone.
        if (probeToStart != nullptr)
            probeToStart->Start();
    }
    void SetMarkerSpriteAndModel(int32_t spriteId, int32_t modelId) override
    {
        markerIds.push_back({ spriteId, modelId });
    }
    hvn::ScriptRenderResolution* Resolution() override { return &resolution; }
    // This is the same field that SetTarget divides by, so the value scripts read and the scale
    // worked out from a target cannot drift apart.
    int32_t DisplayValue() const override { return resolution.display; }
    float DisplayFactor() const override { return displayFactor; }

    hvn::GraphicsSettings* settings = nullptr;
    bool hasWindow = true;
    bool fullScreen = false;
    bool fullScreenSucceeds = true;
    std::vector<bool> fullScreenCalls;
    int32_t desktopWidth = 1920;
    int32_t desktopHeight = 1080;
    hvn::ScriptDisplayMode displayMode;
    int32_t resizes = 0;
    int32_t windowWidth = 1280;
    int32_t windowHeight = 720;
    int32_t windowReports = 0;
    int32_t statusClears = 0;
    bool hasPrefetch = true;
    int32_t prefetchState = 0;
    float prefetchRate = 0.0f;
    std::vector<hvn::PrefetchRecord> records;
    bool prefetchAllowed = true;
    int32_t prefetchRestarts = 0;
    bool hasProbe = true;
    hvn::ScriptProbeFigures probe;
    int32_t probeStarts = 0;
    std::vector<std::pair<int32_t, int32_t>> markerIds;
    // The real probe the start operation reaches, when a test gives one.
    hvn::HardwareProbe* probeToStart = nullptr;
    FakeResolution resolution;
    float displayFactor = 0.0f;

private:
    hvn::OptionRenderer& m_renderer;
    hvn::OptionEffectSet& m_effects;
};

// The environment keeps a plain pointer and does not own the host, so the host has to outlive it.
// The fixture below declares the host first for that reason.
class GraphicsEnvironment final : public hvn::ScriptEnvironment {
public:
    explicit GraphicsEnvironment(hvn::ScriptGraphicsHost* host)
        : m_host(host)
    {
    }
    hvn::ScriptGraphicsHost* Graphics() const override { return m_host; }

private:
    hvn::ScriptGraphicsHost* m_host;
};

// Runs graphics tools/graphics_op_tables.py with a subcommand on input; its output lines.
inline std::vector<std::string> GraphicsModel(const std::string& command, const std::string& input = "")
{
    std::string data = ScratchPath("graphics-model.txt");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command reads it.
    std::ofstream(data) << input;
    int code = 0;
    std::string out = RunCommand("/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/graphics_op_tables.py "
                                     + command + " < " + data,
                                 code);
    // The input file is removed before the exit code is looked at, so a failed run leaves nothing
    // behind either.
    std::remove(data.c_str());
    std::vector<std::string> lines;
    // A failed command gives an empty list, the same as a command that printed nothing, so callers
    // should check that they got lines.
    if (code != 0)
        return lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The graphics settings fixture with a host, an environment and a harness that runs script bodies.
class ScriptGraphicsFixture : public hvn::test::GraphicsFixture {
protected:
    void SetUp() override
    {
        GraphicsFixture::SetUp();
        // The settings exist only after Build, so the host's pointer is null until here and is
        // cleared again before the base fixture is torn down.
        host.settings = &Build();
        harness.runner.SetEnvironment(&environment);
    }
    void TearDown() override
    {
        harness.runner.SetEnvironment(nullptr);
        host.settings = nullptr;
        GraphicsFixture::TearDown();
    }

    // Runs a body to its return; false when it did not finish. Each body is a script of its own,
    // since the cache keeps what it decoded.
    bool Run(const std::string& body)
    {
        uint32_t id = ++m_nextId;
        if (!harness.Add(id, body + "\nReturn\n"))
            return false;
        return harness.Finished(harness.Run(id));
    }
    // Runs a body that must fail with a script error.
    bool RunFails(const std::string& body)
    {
        uint32_t id = ++m_nextId;
        // A body that cannot be added counts as false here too, so a mistake in the test's own
        // script is not taken for the script error it expects.
        if (!harness.Add(id, body + "\nReturn\n"))
            return false;
        return harness.Failed(harness.Run(id), hvn::ScriptStatusCode::ScriptError);
    }
    std::vector<int32_t> Ints() const
    {
        // Only the first intCount entries belong to the script's stack; whatever lies beyond them
        // in the storage is not a result.
        return { harness.state->intStack.begin(), harness.state->intStack.begin() + harness.state->intCount };
    }

    FakeGraphicsHost host { renderer, effects };
    GraphicsEnvironment environment { &host };
    ScriptHarness harness;

private:
    uint32_t m_nextId = 0;
};

} // namespace kiln_test
