/*
 * Loads the start-up screen's PNG pictures and bar geometry into GL objects, then draws them as
 * one screen. Load comes before Draw but may fail in part: a texture or buffer whose name is 0 is
 * skipped when drawing. Draw works out the layout anew from the context's size and the displayed
 * progress, then paints the background, the language picture, the bar, its glow and image 2, in
 * that order. The bar's vertices are rewritten as it is drawn; the glow's are written once in Load
 * and moved by a matrix.
 */
#include "app/LoadingScreenMode.h"

#include "app/LoadingScreenImages.h"
#include "archive/PngDecode.h"
#include "gl/DrawState.h"
#include "gl/GpuBufferPair.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/ShaderProgram.h"
#include "gl/TexturedQuad.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace hvn {

namespace {

constexpr std::array<float, 16> kIdentity {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr int32_t kLoadingColourProgram = 0;
constexpr int32_t kUvProgram = 2;
constexpr int32_t kLoadingAlphaBlend = 2;
// CreateFromPixels' format flag for 8-bit RGBA pictures.
constexpr uint32_t kRgbaFormatFlags = 0x20;
// Where the two pictures' centres sit, in fractions of the height above the bottom edge.
constexpr float kLanguageImageCentre = 0.15f;
constexpr float kImage2Centre = 0.3009f;

constexpr std::array<float, 4> kBarBackground {0.278f, 0.305f, 0.294f, 1.0f};
constexpr std::array<float, 4> kBarFill {1.0f, 0.75f, 0.1f, 1.0f};
// The glow band runs from transparent orange on the left to opaque light yellow on the right.
constexpr std::array<float, 4> kGlowLeft {1.0f, 0.75f, 0.1f, 0.0f};
constexpr std::array<float, 4> kGlowRight {1.0f, 0.95f, 0.3f, 1.0f};

// Six vertices of the rectangle [x0, x1] x [y0, y1]: (x0, y0), (x0, y1), (x1, y1), (x0, y0),
// (x1, y1), (x1, y0), coloured `left` on the x0 side and `right` on the x1 side.
void WriteRect(StartupVertex* out, const ClipSpaceRect& rect, const std::array<float, 4>& left,
               const std::array<float, 4>& right)
{
    const float xs[6] = {rect.x0, rect.x0, rect.x1, rect.x0, rect.x1, rect.x1};
    const float ys[6] = {rect.y0, rect.y1, rect.y1, rect.y0, rect.y1, rect.y0};
    for (int i = 0; i < 6; ++i) {
        // Corners 0, 1 and 3 are those that take x0 from xs, so this test has to change together
        // with the vertex order.
        const std::array<float, 4>& colour = i == 0 || i == 1 || i == 3 ? left : right;
        out[i] = StartupVertex {xs[i], ys[i], 0.0f, colour[0], colour[1], colour[2], colour[3]};
    }
}

} // namespace

bool LoadStartupPicture(GpuTexture& texture, std::span<const uint8_t> png, bool flip)
{
    // Emptied before decoding, so a failed load leaves no earlier picture behind to be drawn.
    texture.Release();
    RgbaImage image;
    if (!DecodePngRgba(png, image))
        return false;
    if (flip && image.height >= 2) {
        const size_t row = size_t(image.width) * 4;
        // Swaps whole rows from both ends inwards: with 5 rows, 0 trades with 4 and 1 with 3,
        // while row 2 stays in place.
        for (uint32_t i = 0; i < image.height / 2; ++i)
            std::swap_ranges(image.pixels.begin() + ptrdiff_t(i * row), image.pixels.begin() + ptrdiff_t((i + 1) * row),
                             image.pixels.begin() + ptrdiff_t((image.height - 1 - i) * row));
    }
    texture.CreateFromPixels(image.width, image.height, image.pixels.data(), 1, image.pixels.size(), false, false,
                             kRgbaFormatFlags, 0);
    return texture.Name() != 0;
}

std::span<const uint8_t> LanguageImageSlice(std::span<const uint8_t> block, std::span<const uint32_t> sizes,
                                            int32_t languageId)
{
    if (languageId < 0 || size_t(languageId) >= sizes.size() || sizes[size_t(languageId)] == 0)
        return {};
    // Summed in 64 bits so that the 32-bit sizes cannot wrap round and pass the bounds test below.
    // With sizes 100, 0, 250 and id 2, the start is 100 and the end 350, so the block needs at
    // least 350 bytes.
    uint64_t start = 0;
    for (int32_t id = 0; id < languageId; ++id)
        start += sizes[size_t(id)];
    uint64_t size = sizes[size_t(languageId)];
    if (start + size > block.size())
        return {};
    return block.subspan(size_t(start), size_t(size));
}

bool StartupScreenMode::Load(int32_t languageId, int32_t width, int32_t height)
{
    // A picture that does not decode is left empty and is not drawn; the rest still loads.
    bool complete = LoadStartupPicture(m_background, StartupBackgroundPng(), false);
    // The load stands left of && so that it runs even when an earlier step has failed; the same
    // holds for the steps below.
    complete = LoadStartupPicture(m_image2, StartupImage2Png(), true) && complete;
    // Released here as well, because the load below is skipped for other variants and for a
    // language without a picture, and an earlier Load's picture would otherwise stay.
    m_image1.Release();
    if (m_variant == 1) {
        std::span<const uint8_t> language =
            LanguageImageSlice(StartupLanguageImageBlock(), kStartupLanguageImageSizes, languageId);
        if (!language.empty())
            complete = LoadStartupPicture(m_image1, language, true) && complete;
    }

    m_barBuffer.Release();
    m_glowBuffer.Release();
    // Passes no data and only asks for the space, 12 vertices of 28 bytes or 336 in all; Draw
    // fills it before use.
    complete = m_barBuffer.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, sizeof m_bar,
                                          GpuBuffer::kDynamic, nullptr) && complete;
    complete = m_glowBuffer.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, sizeof m_glow,
                                           GpuBuffer::kDynamic, nullptr) && complete;

    // The glow covers the whole bar for the window's shape now; a later resize keeps it.
    StartupScreenLayout layout = LayoutStartupScreen(width, height, 1.0f);
    WriteRect(m_glow.data(), layout.bar, kGlowLeft, kGlowRight);
    if (m_glowBuffer.Name() != 0)
        m_glowBuffer.ReplaceContents(GL_ARRAY_BUFFER, m_glowBuffer.Size(), m_glow.data());
    return complete;
}

void StartupScreenMode::Release()
{
    m_barBuffer.Release();
    m_glowBuffer.Release();
    m_background.Release();
    m_image1.Release();
    m_image2.Release();
}

void StartupScreenMode::DrawImage(GpuTexture& image, float centreFromBottom, RenderContext& context,
                                  const DrawState& base, GpuBufferPair& quad)
{
    if (image.Name() == 0)
        return;
    PixelRect rect = PlaceStartupImage(context.Width(), context.Height(), int32_t(image.Desc().width),
                                       int32_t(image.Desc().height), centreFromBottom);
    DrawTexturedQuad(image, rect.x, rect.y, rect.width, rect.height, context, base, quad);
}

void StartupScreenMode::Draw(RenderContext& context, const DrawState& base, GpuBufferPair& quad, int64_t nowMs)
{
    PrimitiveProgramSet* programs = PrimitiveProgramSet::Instance();
    PredefinedStates* library = PredefinedStates::Instance();
    // Both shared sets must exist before anything is drawn; otherwise the call ends here and the
    // glow does not advance either.
    if (!programs || !library)
        return;
    StartupScreenLayout layout = LayoutStartupScreen(context.Width(), context.Height(), DisplayedProgress(nowMs));

    // Background: widened by s so that a 16:9 picture keeps its proportions at any window shape.
    if (m_background.Name() != 0) {
        ShaderProgram& textured = programs->Program(kUvProgram);
        std::array<float, 16> scale = kIdentity;
        scale[0] = layout.backgroundScale;
        textured.SetUniformMat4ByName(MakeUniformKey("uWorldMat"), kIdentity.data(), true);
        textured.SetUniformMat4ByName(MakeUniformKey("uViewProjMat"), scale.data(), true);
        DrawTexturedQuad(quad, context, base, nullptr, m_background, MakeUniformKey("sTexture"), textured);
    }

    DrawImage(m_image1, kLanguageImageCentre, context, base, quad);

    // The bar: its background, then the filled part over it.
    ShaderProgram& colour = programs->Program(kLoadingColourProgram);
    colour.SetUniformMat4ByName(MakeUniformKey("uWorldMat"), kIdentity.data(), true);
    colour.SetUniformMat4ByName(MakeUniformKey("uViewProjMat"), kIdentity.data(), true);
    WriteRect(m_bar.data(), layout.bar, kBarBackground, kBarBackground);
    // Vertices 6 to 11 hold the fill, after the background's 0 to 5, so a single draw call paints
    // the fill second.
    WriteRect(m_bar.data() + 6, layout.fill, kBarFill, kBarFill);
    // Set even when the bar buffer is missing, since the glow's scissor below reads it.
    m_barRect = {layout.barLeft, layout.barBottom, layout.barWidth, layout.barHeight};
    if (m_barBuffer.Name() != 0) {
        m_barBuffer.ReplaceContents(GL_ARRAY_BUFFER, m_barBuffer.Size(), m_bar.data());
        // The layout is passed to the draw state by address, so it has to live until the draw call
        // is done.
        VertexLayout barLayout;
        barLayout.Init();
        barLayout.Assign(&colour.Attributes(), &m_barBuffer);
        DrawState bar;
        bar.CopyFrom(base);
        bar.SetVertexLayout(&barLayout);
        bar.MutablePipelineState().program = &colour;
        context.ApplyDrawState(bar);
        context.DrawArrays(GL_TRIANGLES, 0, int32_t(m_bar.size()));
    }

    // A highlight sweeps over the filled part once every hundred frames.
    if (m_progress.LastPercent() > 0.0f && m_glowBuffer.Name() != 0) {
        // Advances by drawn frame and not by nowMs: 0.01 a call, up to about 0.99, then back to
        // near 0.
        m_glowPhase = m_glowPhase >= 0.99f ? m_glowPhase - 0.99f : m_glowPhase + 0.01f;
        std::array<float, 16> shift = kIdentity;
        // Moves the band in clip units, where the window is 2 wide: phase 0 gives -1.5, 0.5 gives
        // 0 and 0.99 gives 1.47.
        shift[12] = 3.0f * m_glowPhase - 1.5f;
        colour.SetUniformMat4ByName(MakeUniformKey("uWorldMat"), shift.data(), true);
        VertexLayout glowLayout;
        glowLayout.Init();
        glowLayout.Assign(&colour.Attributes(), &m_glowBuffer);
        DrawState glow;
        glow.CopyFrom(base);
        glow.SetVertexLayout(&glowLayout);
        PipelineState& pipeline = glow.MutablePipelineState();
        pipeline.program = &colour;
        pipeline.blend = &library->blendStates[kLoadingAlphaBlend].state;
        // Cuts off the part of the moving band outside the bar's rectangle. The casts drop
        // fractions, so 10.7 becomes 10.
        ScissorRect scissor {int32_t(m_barRect[0]), int32_t(m_barRect[1]), int32_t(m_barRect[2]), int32_t(m_barRect[3])};
        glow.MutableTargetState().SetScissors(&scissor, 1);
        context.ApplyDrawState(glow);
        context.DrawArrays(GL_TRIANGLES, 0, int32_t(m_glow.size()));
        // The program comes from a shared set, so the shift is taken out again before another draw
        // can pick it up.
        colour.SetUniformMat4ByName(MakeUniformKey("uWorldMat"), kIdentity.data(), true);
    }

    // Comes last, so it covers the bar and glow wherever they overlap.
    DrawImage(m_image2, kImage2Centre, context, base, quad);
}

} // namespace hvn
