#pragma once

#include "core/SharedPtr.h"
#include "scene/SceneEnvironment.h"

#include <array>
#include <cstdint>
#include <functional>

namespace hvn {

class GpuTexture;
class Renderer;
class TextureManager;

// The renderer's side of a scene's environment update: its effects, the frame clock the frame
// hands in, and the environment cube fetched through a texture manager. Main thread only.
class RendererEnvironmentHost final : public SceneEnvironmentHost {
public:
    using Clock = std::function<uint64_t()>;

    // `textures` may be null (no cube is ever fetched: the blend cube stays cleared).
    RendererEnvironmentHost(Renderer& renderer, TextureManager* textures, Clock clock);
    // The cube lookup refers to this host.
    RendererEnvironmentHost(const RendererEnvironmentHost&) = delete;
    RendererEnvironmentHost& operator=(const RendererEnvironmentHost&) = delete;

    [[nodiscard]] uint64_t NowMs() const override { return m_clock ? m_clock() : 0; }
    [[nodiscard]] ShaderEffectRegistry* Effects() override;
    // Moves the six tone values and the three further values of the current look (the top of
    // the post-processing settings) to the record's over `durationMs`, at once for 0; takes the
    // record's switch, mode and flag, and its colour-remap layers (at once for 0, else as a
    // transition from the current layers unless they are equal). Nothing before post-processing
    // exists.
    void ApplyPostProcessing(const EnvironmentRecord& record, uint64_t durationMs, uint64_t nowMs) override;
    // Kept for the sky submission, which reads the pending id and duration.
    void SetPendingSky(int32_t skyBoxId, uint64_t durationMs, uint64_t nowMs) override;
    void BlendEnvironmentCube(const EnvironmentRecord& current, const std::array<float, 4>& clearColour,
                              uint64_t nowMs) override;
    void SetHorizonColour(const std::array<float, 4>& colour) override { horizonColour = colour; }

    // The default environment texture id of the definition registry (-1: none).
    int32_t defaultCubeId = -1;
    // The texture option the cube lookup takes.
    int32_t textureOption = 0;
    int32_t pendingSkyId = -1;
    uint64_t pendingSkyDurationMs = 0;
    uint64_t pendingSkySinceMs = 0;
    std::array<float, 4> horizonColour {};

private:
    Renderer& m_renderer;
    TextureManager* m_textures;
    Clock m_clock;
    // The cube lookup through the texture manager, made once (empty without one).
    std::function<SharedPtr<GpuTexture>(int32_t)> m_fetchCube;
};

} // namespace hvn
