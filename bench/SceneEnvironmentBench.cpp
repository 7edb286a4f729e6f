// The scene's environment update of a frame whose zone record has not changed, through the
// renderer's own environment host on llvmpipe, beside one record comparison
// (EnvironmentRecord::Equals of two equal records), the least a frame must do to find that
// another record equals the applied one. Besides the change test the update steps the
// environment cube's fade every frame (with no cube to mix, as here, the fade restarts and the
// six faces follow the fog colour, cleared only when it has changed) and looks at the fog, sun
// and scattering transitions: all of them ended long ago here, so their blocks stay as they
// are. Two frames: the zone's own record again (the same shared record, as a standing viewer
// sees it), and another record equal to it in its place each frame (as a viewer crossing zones
// of equal records), which the update compares.
#include "BenchContext.h"
#include "BenchRatio.h"

#include "gl/PredefinedStates.h"
#include "renderer/Renderer.h"
#include "renderer/RendererEnvironmentHost.h"
#include "scene/EnvironmentRecord.h"
#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SquareEnvironmentRequest.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

namespace {

using namespace hvn;

constexpr int32_t kSquareX = 1;
constexpr int32_t kSquareZ = 2;

// A renderer and a scene whose focused square carries one zone record. The scene manager is made
// before the device, so that it fills no process-wide staging buffers from this context.
class EnvironmentScene {
public:
    EnvironmentScene()
        : m_manager(std::make_unique<SceneManager>(SceneManager::Services {}))
        , m_context(std::make_unique<bench::DirectMainContext>())
    {
        if (!m_context->Ok())
            return;
        PredefinedStates::CreateInstance();
        m_renderer = Renderer::Create();
        if (!m_renderer)
            return;
        ShaderEffectRegistry& effects = m_renderer->Effects();
        for (int32_t id : {kEffectGammaCorrectInputs, kEffectSunlightDirectLighting, kEffectFogDistance,
                           kEffectLightScattering, kEffectTransitions, kEffectGlobalEnvironmentmapping})
            effects.Enable(id);
        host = std::make_unique<RendererEnvironmentHost>(*m_renderer, nullptr, [this] { return m_now; });
        scene = m_manager->CreateScene({}, 0, 0, 3, 3);
        if (!scene)
            return;
        m_square = MakeMapSquare(scene->Root(), scene, kSquareX, kSquareZ, {});
        m_square->environmentRequest = SquareEnvironmentRequest::Create(kSquareX, kSquareZ, {});
        record = EnvironmentRecord::CreateDefault();
        record->sunColour = 0x808080FFu;
        record->fogColour = 0x204060FFu;
        record->fogDistance = 6000.0f;
        m_square->environmentRequest->record = record;
        scene->focusedSquare = m_square;
        m_ready = true;
    }
    ~EnvironmentScene()
    {
        m_square.Reset();
        scene.Reset();
        host.reset();
        m_manager.reset();
        m_renderer.reset();
        if (m_context->Ok())
            PredefinedStates::DestroyInstance();
        m_context.reset();
    }

    [[nodiscard]] bool Ready() const { return m_ready; }
    // Puts `next` in the square's place of the record.
    void Replace(const SharedPtr<EnvironmentRecord>& next) { m_square->environmentRequest->record = next; }
    // One frame of 16 ms later.
    void Update()
    {
        m_now += 16;
        scene->UpdateEnvironment(kPosition, 10000.0f, *host);
    }

    std::unique_ptr<RendererEnvironmentHost> host;
    SceneRef scene;
    SharedPtr<EnvironmentRecord> record;

private:
    // A point inside the focused square, as the position vector the update reads.
    static constexpr std::array<float, 4> kPosition {0.0f, float(kSquareX * 32768 + 1000), 0.0f,
                                                      float(kSquareZ * 32768 + 1000)};

    std::unique_ptr<SceneManager> m_manager;
    std::unique_ptr<bench::DirectMainContext> m_context;
    std::unique_ptr<Renderer> m_renderer;
    SharedPtr<MapSquare> m_square;
    uint64_t m_now = 100000;
    bool m_ready = false;
};

void UnchangedOurs(benchmark::State& state)
{
    EnvironmentScene environment;
    if (!environment.Ready()) {
        state.SkipWithError("no GL context, renderer or scene");
        return;
    }
    // The first update takes the record; every later one finds it unchanged.
    environment.Update();
    for (auto _ : state)
        environment.Update();
}

void EqualRecordOurs(benchmark::State& state)
{
    EnvironmentScene environment;
    if (!environment.Ready()) {
        state.SkipWithError("no GL context, renderer or scene");
        return;
    }
    // Two records equal to the applied one take turns in the square.
    const SharedPtr<EnvironmentRecord> copies[2] {EnvironmentRecord::CreateDefault(),
                                                  EnvironmentRecord::CreateDefault()};
    for (const SharedPtr<EnvironmentRecord>& copy : copies)
        *copy = *environment.record;
    environment.Update();
    size_t turn = 0;
    for (auto _ : state) {
        environment.Replace(copies[turn]);
        turn ^= 1;
        environment.Update();
    }
}

void UnchangedReference(benchmark::State& state)
{
    const SharedPtr<EnvironmentRecord> a = EnvironmentRecord::CreateDefault();
    const SharedPtr<EnvironmentRecord> b = EnvironmentRecord::CreateDefault();
    a->sunColour = b->sunColour = 0x808080FFu;
    a->fogColour = b->fogColour = 0x204060FFu;
    a->fogDistance = b->fogDistance = 6000.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.Get());
        benchmark::DoNotOptimize(b.Get());
        bool same = EnvironmentRecord::Equals(*a, *b);
        benchmark::DoNotOptimize(same);
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("UnchangedEnvironment", UnchangedOurs, UnchangedReference);
    hvn::bench::RegisterPair("EqualRecordEnvironment", EqualRecordOurs, UnchangedReference);
    return hvn::bench::RunPairs(argc, argv);
}
