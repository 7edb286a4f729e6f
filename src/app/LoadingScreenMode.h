#pragma once

#include "gl/GpuBuffer.h"
#include "gl/GpuTexture.h"
#include "renderer/StartupScreenLayout.h"

#include <array>
#include <cstdint>
#include <span>

namespace hvn {

class GpuBufferPair;
class RenderContext;
struct DrawState;

// One vertex of the start-up screen's coloured geometry: position and colour (28 bytes).
struct StartupVertex {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
};
static_assert(sizeof(StartupVertex) == 28, "the colour programs read 28-byte vertices");

// Decodes a PNG file into a texture (one level, clamped, the RGBA format). With `flip` the rows
// are put bottom first, as GL samples them. False, with the texture left empty, when the file does
// not decode or the texture cannot be made.
[[nodiscard]] bool LoadStartupPicture(GpuTexture& texture, std::span<const uint8_t> png, bool flip);

// The picture-holding part of the start-up screen (kinds 4 and 5; kind 5 is kind 4 of variant 1,
// which adds the language picture): the background, the language picture, image 2, the progress
// bar and its glow. Its GL objects are made by Load and given up by Release; its progress
// animation lives as long as the object. Main thread, with the main context's objects reachable.
class StartupScreenMode {
public:
    static constexpr int32_t kKind = 4;

    StartupScreenMode(int32_t parameter, int32_t variant) : m_parameter(parameter), m_variant(variant) {}
    ~StartupScreenMode() { Release(); }
    StartupScreenMode(const StartupScreenMode&) = delete;
    StartupScreenMode& operator=(const StartupScreenMode&) = delete;

    [[nodiscard]] int32_t Kind() const { return kKind; }
    [[nodiscard]] int32_t Parameter() const { return m_parameter; }
    [[nodiscard]] int32_t Variant() const { return m_variant; }

    // Makes the pictures (the language picture of `languageId` only in variant 1), the bar and
    // glow buffers and the glow band for the main context's shape (`width` x `height`). False when
    // a picture that exists did not decode or a buffer could not be made; whatever was made stays
    // and draws.
    bool Load(int32_t languageId, int32_t width, int32_t height);
    // Gives the GL objects up.
    void Release();

    // Starts the bar's animation towards `percent`; lower or equal values than before are ignored.
    void SetProgress(float percent, int64_t nowMs) { m_progress.SetProgress(percent, nowMs); }
    [[nodiscard]] float DisplayedProgress(int64_t nowMs) const { return m_progress.Displayed(nowMs); }
    [[nodiscard]] float LastPercent() const { return m_progress.LastPercent(); }

    // Draws the screen into the default framebuffer of `context` over the base state.
    void Draw(RenderContext& context, const DrawState& base, GpuBufferPair& quad, int64_t nowMs);

    [[nodiscard]] const GpuTexture& Background() const { return m_background; }
    [[nodiscard]] const GpuTexture& LanguageImage() const { return m_image1; }
    [[nodiscard]] const GpuTexture& Image2() const { return m_image2; }
    [[nodiscard]] const GpuBuffer& BarBuffer() const { return m_barBuffer; }
    [[nodiscard]] const GpuBuffer& GlowBuffer() const { return m_glowBuffer; }
    [[nodiscard]] float GlowPhase() const { return m_glowPhase; }
    // The filled part of the bar in pixels (left, bottom, width, height) as last drawn.
    [[nodiscard]] const std::array<float, 4>& BarRect() const { return m_barRect; }

private:
    void DrawImage(GpuTexture& image, float centreFromBottom, RenderContext& context, const DrawState& base,
                   GpuBufferPair& quad);

    int32_t m_parameter = 0;
    int32_t m_variant = 0;
    Texture2D m_background;
    Texture2D m_image1;
    Texture2D m_image2;
    GpuBuffer m_barBuffer;
    GpuBuffer m_glowBuffer;
    std::array<StartupVertex, 12> m_bar {};
    std::array<StartupVertex, 6> m_glow {};
    float m_glowPhase = 0.0f;
    std::array<float, 4> m_barRect {};
    StartupProgress m_progress;
};

} // namespace hvn
