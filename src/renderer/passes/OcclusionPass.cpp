/*
 * Tests boxes against a small depth image of earlier rendering to decide whether objects can be
 * skipped. Prepare maps a finished read-back, and InstallPackedImage decodes it into
 * m_pendingDepth and copies it to m_currentDepth when its depth range is wide enough; TestBox then
 * projects a box and compares its nearest point with the stored pixels. Depth is held as nearness,
 * so larger values are closer. Targets exist while occlusion is enabled and the device supports
 * read-back, and m_readback being set is the sign that they do.
 */
#include "renderer/passes/OcclusionPass.h"

#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderDevice.h"
#include "gl/RenderTargetSet.h"
#include "gl/TextureFormat.h"
#include "gl/TextureReadback.h"
#include "renderer/Renderer.h"
#include "renderer/passes/OcclusionDepth.h"
#include "renderer/sceneview/RenderView.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__SSE__)
#    include <xmmintrin.h>
#endif

namespace hvn {

namespace {

// The sampler with filter mode 0 and clamping.
constexpr int32_t kClampNearestSampler = 1;
// The debug image's texture format: one float per pixel.
constexpr uint32_t kDebugImageFormat = 10;

// Projects the eight corners of the world box [lo, hi] through `m` (row vectors) onto an image
// of width x height: the range of their screen x and y and the largest nearness. False when a
// corner lies behind the near plane. The corners differ only in which of lo and hi they take on
// each axis, so a corner's clip position is the sum of one of two precomputed rows per axis;
// the rest runs four corners wide, with 1 / w from the reciprocal estimate refined by one
// Newton step.
bool ProjectCorners(const float lo[3], const float hi[3], const Matrix44& m, float width, float height, float& x0,
                    float& x1, float& y0, float& y1, float& nearest)
{
#if defined(__SSE__)
    // With row vectors a clip position is x * row0 + y * row1 + z * row2 + row3. The constant row3
    // is folded into the y terms, so it enters each corner's sum exactly once.
    const __m128 row0 = _mm_loadu_ps(m.m);
    const __m128 row1 = _mm_loadu_ps(m.m + 4);
    const __m128 row2 = _mm_loadu_ps(m.m + 8);
    const __m128 row3 = _mm_loadu_ps(m.m + 12);
    const __m128 xs[2] = {_mm_mul_ps(_mm_set1_ps(lo[0]), row0), _mm_mul_ps(_mm_set1_ps(hi[0]), row0)};
    const __m128 ys[2] = {_mm_add_ps(_mm_mul_ps(_mm_set1_ps(lo[1]), row1), row3),
                          _mm_add_ps(_mm_mul_ps(_mm_set1_ps(hi[1]), row1), row3)};
    const __m128 zs[2] = {_mm_mul_ps(_mm_set1_ps(lo[2]), row2), _mm_mul_ps(_mm_set1_ps(hi[2]), row2)};
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128 halfWidth = _mm_set1_ps(width * 0.5f);
    const __m128 halfHeight = _mm_set1_ps(height * 0.5f);
    const __m128 fullHeight = _mm_set1_ps(height);
    const __m128 half = _mm_set1_ps(0.5f);
    __m128 minX = _mm_set1_ps(3.4028235e38f);
    __m128 maxX = _mm_set1_ps(-3.4028235e38f);
    __m128 minY = minX;
    __m128 maxY = maxX;
    __m128 maxD = maxX;
    for (int group = 0; group < 2; ++group) {
        // Corners 4 * group + 0..3: bit 0 picks x, bit 1 y, bit 2 (the group) z.
        const __m128 zy0 = _mm_add_ps(zs[group], ys[0]);
        const __m128 zy1 = _mm_add_ps(zs[group], ys[1]);
        __m128 c0 = _mm_add_ps(zy0, xs[0]);
        __m128 c1 = _mm_add_ps(zy0, xs[1]);
        __m128 c2 = _mm_add_ps(zy1, xs[0]);
        __m128 c3 = _mm_add_ps(zy1, xs[1]);
        // From here c0 holds the four corners' x, c1 their y, c2 their z and c3 their w.
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        // One corner with z < -w is enough to give up: dividing by its w could mirror the point
        // and make the rectangle meaningless.
        if (_mm_movemask_ps(_mm_cmplt_ps(c2, _mm_sub_ps(_mm_setzero_ps(), c3))) != 0)
            return false;
        // The estimate r becomes r * (2 - w * r), which roughly doubles its correct bits. For w =
        // 0 the product is NaN, and the range updates below leave such a lane out.
        __m128 inverse = _mm_rcp_ps(c3);
        inverse = _mm_mul_ps(inverse, _mm_sub_ps(two, _mm_mul_ps(c3, inverse)));
        // Maps -1..1 to 0..width: with a width of 200, x / w = 0.5 gives (0.5 + 1) * 100 = 150.
        const __m128 sx = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(c0, inverse), one), halfWidth);
        // Screen y runs downwards, so the result is taken from the height: with a height of 100, y
        // / w = 0.5 gives 100 - 75 = 25.
        const __m128 sy = _mm_sub_ps(fullHeight, _mm_mul_ps(_mm_add_ps(_mm_mul_ps(c1, inverse), one), halfHeight));
        // Turns z / w into nearness: -1 at the near plane gives 1, 0 gives 0.5, and 1 at the far
        // plane gives 0.
        const __m128 depth = _mm_mul_ps(_mm_sub_ps(one, _mm_mul_ps(c2, inverse)), half);
        // With a NaN lane these answer their second operand, so that NaN never enters the range
        // (as std::min and std::max keep their first).
        minX = _mm_min_ps(sx, minX);
        maxX = _mm_max_ps(sx, maxX);
        minY = _mm_min_ps(sy, minY);
        maxY = _mm_max_ps(sy, maxY);
        maxD = _mm_max_ps(depth, maxD);
    }
    // Folds four lanes into one in two steps. Lanes 4, 1, 3, 2 become 1, 1, 2, 2 after the swap of
    // neighbours, and the upper half is then compared with the lower, giving 1.
    const auto lowest = [](__m128 v) {
        v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtss_f32(_mm_min_ss(v, _mm_movehl_ps(v, v)));
    };
    const auto highest = [](__m128 v) {
        v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtss_f32(_mm_max_ss(v, _mm_movehl_ps(v, v)));
    };
    x0 = lowest(minX);
    x1 = highest(maxX);
    y0 = lowest(minY);
    y1 = highest(maxY);
    nearest = highest(maxD);
    return true;
#else
    // The range starts inside out, so the first corner replaces both ends. This path makes the
    // same tests as the SSE one but divides exactly, so the last bits may differ.
    x0 = y0 = 3.4028235e38f;
    x1 = y1 = nearest = -3.4028235e38f;
    for (int corner = 0; corner < 8; ++corner) {
        const Vector4f point {(corner & 1) ? hi[0] : lo[0], (corner & 2) ? hi[1] : lo[1], (corner & 4) ? hi[2] : lo[2],
                              1.0f};
        const Vector4f c = Matrix44::Transform(point, m);
        if (c.z < -c.w)
            return false;
        const float inverse = 1.0f / c.w;
        const float sx = (c.x * inverse + 1.0f) * width * 0.5f;
        const float sy = height - (c.y * inverse + 1.0f) * height * 0.5f;
        x0 = std::min(x0, sx);
        x1 = std::max(x1, sx);
        y0 = std::min(y0, sy);
        y1 = std::max(y1, sy);
        nearest = std::max(nearest, (1.0f - c.z * inverse) * 0.5f);
    }
    return true;
#endif
}

// Without a device the answer is a default-constructed set of capabilities; it is static so that
// the returned reference stays valid.
const DeviceCapabilities& DeviceCaps()
{
    static const DeviceCapabilities none;
    RenderDevice* device = RenderDevice::Get();
    return device ? device->Caps() : none;
}

}

// Keeps pointers to the two depth vectors, not copies, so Refresh sees images installed later. The
// vectors must therefore outlive this object.
OcclusionDebugImage::OcclusionDebugImage(uint32_t width, uint32_t height, const std::vector<float>* current,
                                         const std::vector<float>* pending)
    : m_width(width)
    , m_height(height)
    , m_current(current)
    , m_pending(pending)
    , m_values(size_t(width) * height, 0.0f)
{
}

OcclusionDebugImage::~OcclusionDebugImage() = default;

// On failure the texture pointer is emptied again; Refresh then still fills m_values but uploads
// nothing.
bool OcclusionDebugImage::CreateTexture()
{
    if (!RenderDevice::Get())
        return false;
    m_texture = GpuTexture::MakeShared2D("OcclusionDebugImage");
    TextureDesc desc;
    desc.width = m_width;
    desc.height = m_height;
    desc.format = kDebugImageFormat;
    if (!m_texture->CreateStorage(desc)) {
        m_texture.Reset();
        return false;
    }
    return true;
}

void OcclusionDebugImage::Refresh()
{
    const size_t count = std::min(m_values.size(), m_current->size());
    // The square root spreads out the small nearness values of distant surfaces: 0.01 becomes 0.4
    // and 0.0625 becomes 1. Clamping at 0 first keeps the root from giving NaN.
    for (size_t i = 0; i < count; ++i)
        m_values[i] = 4.0f * std::sqrt(std::max((*m_current)[i], 0.0f));
    if (m_texture && count == m_values.size())
        m_texture->UploadRegion(0, 0, 0, m_width, m_height, kDebugImageFormat, m_values.data());
}

// Registers for device events but makes no targets; those wait for SetOcclusionEnabled. With no
// device there is nothing to register with.
OcclusionPass::OcclusionPass(uint32_t passId, RenderTargetSet* targets)
    : RenderPass(passId)
    , GpuResource(GpuResourceKind::Device)
    , m_targets(targets)
{
    if (RenderDevice* device = RenderDevice::Get())
        device->RegisterResource(*this);
}

OcclusionPass::~OcclusionPass()
{
    // The base's unregistration follows in ~GpuResource.
    m_occlusionEnabled = false;
    // A derived override of ReleaseOcclusion could not run from here, because the derived part is
    // already destroyed; a derived class frees its own resources in its own destructor.
    ReleaseOcclusionTargets();
}

void OcclusionPass::Prepare(Renderer* renderer, const ShaderEffectSet&, const RenderView& view,
                            RenderItemLists& lists)
{
    // Has to precede ReadBackOcclusion, which stamps a newly installed image with this number. A
    // null renderer leaves the previous number in place.
    if (renderer)
        m_frameNumber = renderer->FrameNumber();
    const uint32_t counter = m_windowCounter + 1;
    // Sums collect until the counter would pass kStatisticsDivisor; that call publishes them
    // divided by the divisor and starts again at zero. Readers of m_published thus see one
    // window's figures until the next window closes.
    if (counter > kStatisticsDivisor) {
        m_windowCounter = 0;
        for (size_t i = 0; i < kStatisticCount; ++i) {
            m_published[i].store(m_sums[i].load(std::memory_order_seq_cst) / kStatisticsDivisor,
                                 std::memory_order_seq_cst);
            m_sums[i].store(0, std::memory_order_seq_cst);
        }
    } else {
        m_windowCounter = counter;
    }
    ReadBackOcclusion(view, lists);
}

// Acts on a change of the flag and ignores repeats. The flag is set before the targets are made,
// and it stays set if making them fails; IsOcclusionActive looks at m_readback as well.
void OcclusionPass::SetOcclusionEnabled(bool enabled)
{
    if (enabled == m_occlusionEnabled)
        return;
    m_occlusionEnabled = enabled;
    if (enabled)
        CreateOcclusionTargets();
    else
        ReleaseOcclusion();
}

void OcclusionPass::CreateOcclusionTargets()
{
    // The device's answer can turn the process-wide switch off but not on, since it is asked while
    // the switch is on. With the switch off, no targets are made.
    if (OcclusionDepth::ReadbackSwitch())
        OcclusionDepth::SetReadbackSwitch(OcclusionDepth::DeviceSupportsReadback(DeviceCaps()));
    if (OcclusionDepth::ReadbackSwitch())
        (void)MakeOcclusionTargets(OcclusionName(), kOcclusionWidth, kOcclusionHeight);
}

// Both vectors get the same size, which the copy in InstallPackedImage depends on. New pixels
// start at 0, the far plane, and so hide nothing in front of it.
void OcclusionPass::SizeOcclusionImage(uint32_t width, uint32_t height)
{
    m_imageWidth = width;
    m_imageHeight = height;
    m_currentDepth.resize(size_t(width) * height, 0.0f);
    m_pendingDepth.resize(size_t(width) * height, 0.0f);
}

bool OcclusionPass::MakeOcclusionTargets(const char* name, uint32_t width, uint32_t height)
{
    SizeOcclusionImage(width, height);
    m_debugImage = std::make_unique<OcclusionDebugImage>(width, height, &m_currentDepth, &m_pendingDepth);
    (void)m_debugImage->CreateTexture();
    if (OcclusionDepth::ReadbackSwitch())
        OcclusionDepth::SetReadbackSwitch(OcclusionDepth::DeviceSupportsReadback(DeviceCaps()));

    const bool intel = DeviceCaps().vendor == GpuVendor::Intel;
    const uint32_t format = intel ? OcclusionDepth::kIntelFormat : OcclusionDepth::kOtherFormat;
    // A texel packs two neighbouring pixels, so an image 256 pixels wide needs targets of 128
    // texels.
    const uint32_t texelWidth = width / 2;
    // Targets from an earlier call go back to the set before new ones are acquired under the same
    // names.
    for (SharedPtr<FrameBuffer>& target : m_occlusionTargets) {
        if (target && m_targets)
            m_targets->Release(target);
        target.Reset();
    }
    m_readback = std::make_unique<TextureReadback>(int32_t(kTargetSlots), texelWidth, height, format);

    TextureDesc colour;
    colour.width = texelWidth;
    colour.height = height;
    colour.format = format;
    for (size_t i = 0; i < kTargetSlots; ++i) {
        char targetName[96];
        std::snprintf(targetName, sizeof targetName, "%s%zu", name, i);
        SharedPtr<FrameBuffer> target;
        if (m_targets)
            target = m_targets->Acquire(targetName, GL_TEXTURE_2D, colour, 1, TextureDesc {});
        const bool valid = target && !target->GetColourTextures().IsEmpty()
            && target->GetColourTextures()[0] && target->GetColourTextures()[0]->Name() != 0;
        // It is all or nothing: one unusable slot gives up the slots filled before it and drops
        // m_readback, which makes IsOcclusionActive answer false.
        if (!valid) {
            if (target && m_targets)
                m_targets->Release(target);
            for (size_t j = 0; j < i; ++j)
                m_targets->Release(m_occlusionTargets[j]);
            m_readback.reset();
            return false;
        }
        m_occlusionTargets[i] = target;
    }
    // Pixel-buffer read-backs render every image into one framebuffer and copy it out at once;
    // the others keep one framebuffer per slot.
    for (size_t i = 0; i < m_readback->SlotCount(); ++i)
        *m_readback->SlotFrameBuffer(i) = m_occlusionTargets[i];
    // Nearest filtering returns the packed bytes of a single texel, unmixed with those of its
    // neighbours.
    const SamplerState sampler = PredefinedStates::Sampler(kClampNearestSampler);
    for (SharedPtr<FrameBuffer>& target : m_occlusionTargets)
        target->GetColourTextures()[0]->SetSamplerState(sampler, true);
    return true;
}

// Returns the targets to the set while the pass still holds them, then drops the read-back that
// used them. A second call finds m_readback empty and changes nothing more. The image size goes to
// 0, which makes InstallPackedImage refuse data, while the depth vectors keep their content.
void OcclusionPass::ReleaseOcclusionTargets()
{
    if (m_readback) {
        for (SharedPtr<FrameBuffer>& target : m_occlusionTargets) {
            if (target && m_targets)
                m_targets->Release(target);
            target.Reset();
        }
        m_readback.reset();
    }
    m_debugImage.reset();
    m_imageWidth = 0;
    m_imageHeight = 0;
}

// Remakes the targets after a device loss if occlusion was enabled before it; the loss does not
// touch the flag.
void OcclusionPass::RestoreOcclusion()
{
    if (m_occlusionEnabled)
        CreateOcclusionTargets();
}

void OcclusionPass::ReleaseOcclusion()
{
    ReleaseOcclusionTargets();
}

// Phase 0 releases and phase 1 restores; other phases do nothing.
void OcclusionPass::OnDeviceReset(int32_t phase)
{
    if (phase == 0)
        ReleaseOcclusion();
    else if (phase == 1)
        RestoreOcclusion();
}

// Null while there are no targets. Otherwise the frame buffer comes from the read-back's current
// slot, so a caller should ask again for each image rather than keep the pointer.
FrameBuffer* OcclusionPass::OcclusionTarget() const
{
    if (!m_readback)
        return nullptr;
    return m_readback->CurrentFrameBuffer()->Get();
}

// Needs the flag, enough entries in the last Prepare, the process-wide switch and existing
// targets. The participation part is as old as the last ReadBackOcclusion.
bool OcclusionPass::IsOcclusionActive() const
{
    return m_occlusionEnabled && m_participating && OcclusionDepth::ReadbackSwitch() && m_readback != nullptr;
}

bool OcclusionPass::IsOcclusionActiveForView(const RenderView& view) const
{
    return IsOcclusionActive() && view.occlusionAllowed != 0;
}

bool OcclusionPass::HasRecentOcclusion() const
{
    // An image installed at frame 100 is recent at frame 104, since 100 > 99, and no longer at
    // 105, where 100 > 100 fails.
    return OcclusionDepth::IsRecent(m_lastUpdateFrame, m_frameNumber);
}

// Counts the entries of this pass first, because participation must be updated even when no image
// can be read. The image is then mapped if a copy has finished; otherwise the previous one stays
// in use.
void OcclusionPass::ReadBackOcclusion(const RenderView& view, const RenderItemLists& lists)
{
    if (Id() >= RenderItemLists::kPassRows)
        return;
    size_t count = 0;
    for (uint32_t bucket = 0; bucket < RenderItemLists::kBucketsPerRow; ++bucket)
        count += lists.Bucket(Id(), bucket).entries.size();
    // With a threshold of 0 even an empty pass takes part. The comparison is signed and 64 bits
    // wide, so a negative threshold is not turned into a huge one.
    m_participating = int64_t(count) >= int64_t(m_participationThreshold);
    if (!m_occlusionEnabled || !m_participating || view.occlusionAllowed == 0 || !OcclusionDepth::ReadbackSwitch()
        || !m_readback)
        return;
    if (!m_readback->IsReady() || m_pendingDepth.empty())
        return;
    ReadbackImage image;
    m_readback->Map(image);
    if (image.data)
        InstallPackedImage(static_cast<const uint8_t*>(image.data), image.rowPitch, image.format);
    // Balances Map even when it gave no data.
    m_readback->Unmap();
}

// Decodes into m_pendingDepth, so that a rejected image leaves m_currentDepth, which TestBox
// reads, untouched.
void OcclusionPass::InstallPackedImage(const uint8_t* data, uint32_t rowPitch, uint32_t format)
{
    const size_t pixels = size_t(m_imageWidth) * m_imageHeight;
    if (pixels == 0 || m_pendingDepth.size() < pixels)
        return;
    const bool bgra = format == OcclusionDepth::kOtherFormat;
    const uint32_t texelWidth = m_imageWidth / 2;
    // Source rows are rowPitch bytes apart, which can be more than the 4 bytes per texel they
    // hold; the decoded rows are packed without gaps.
    for (uint32_t y = 0; y < m_imageHeight; ++y)
        OcclusionDepth::DecodeRow(data + size_t(y) * rowPitch, texelWidth, bgra,
                                  m_pendingDepth.data() + size_t(y) * m_imageWidth);
    float minimum = 1.0f;
    float maximum = -3.4028235e38f;
    const float* values = m_pendingDepth.data();
    size_t i = 0;
#if defined(__SSE__)
    // Decoded values are never NaN, so the four-wide minimum and maximum agree with std::min/max.
    __m128 lowest = _mm_set1_ps(minimum);
    __m128 highest = _mm_set1_ps(maximum);
    for (; i + 4 <= pixels; i += 4) {
        const __m128 v = _mm_loadu_ps(values + i);
        lowest = _mm_min_ps(lowest, v);
        highest = _mm_max_ps(highest, v);
    }
    alignas(16) float lanes[8];
    _mm_store_ps(lanes, lowest);
    _mm_store_ps(lanes + 4, highest);
    // Folds the four lanes of each result into one value; the loop after it handles the pixels
    // left over when the count is not a multiple of four.
    for (int lane = 0; lane < 4; ++lane) {
        minimum = std::min(minimum, lanes[lane]);
        maximum = std::max(maximum, lanes[4 + lane]);
    }
#endif
    for (; i < pixels; ++i) {
        minimum = std::min(minimum, values[i]);
        maximum = std::max(maximum, values[i]);
    }
    // This is the smallest nearness, so the farthest depth in the image. It is updated even when
    // the range test below rejects the image.
    m_nearestValue = minimum;
    // Values from 0 to 0.04 span too little and are dropped; 0 to 0.3 is installed. A dropped
    // image does not renew m_lastUpdateFrame, so the old one goes on ageing.
    if (maximum - minimum > OcclusionDepth::kMinimumRange) {
        m_lastUpdateFrame = m_frameNumber;
        std::copy(m_pendingDepth.begin(), m_pendingDepth.begin() + std::ptrdiff_t(pixels), m_currentDepth.begin());
    }
}

// True means the box may be visible. Cases the image cannot judge, such as invalid bounds or a
// corner behind the near plane, answer true, so that doubt leads to drawing.
bool OcclusionPass::TestBox(const OrientedBox& box, const RenderView& view, float boxScale)
{
    float half[3] = {box.halfExtents.x, box.halfExtents.y, box.halfExtents.z};
    if (boxScale != 1.0f) {
        for (float& h : half)
            h *= boxScale;
    }
    const float minimumExtent = view.occlusionMinimumExtent;
    const float enlargeLimit = view.occlusionEnlargeLimit;
    const float smallest = std::min({half[0], half[1], half[2]});
    // Thickens thin boxes but leaves sides at or above the limit alone. Half extents 0.1, 2 and 8
    // with a minimum of 0.2 and a limit of 5 get the factor 2 and become 0.2, 4 and 8. A smallest
    // side of 0 is left out, as it would be the divisor.
    if (minimumExtent > 0.0f && smallest > 0.0f && minimumExtent > smallest) {
        const float factor = minimumExtent / smallest;
        for (float& h : half) {
            if (h < enlargeLimit)
                h *= factor;
        }
    }
    AddStatistic(kTested, 1);

    const Vector3f* axes[3] = {&box.axisX, &box.axisY, &box.axisZ};
    const float centre[3] = {box.centre.x, box.centre.y, box.centre.z};
    float lo[3];
    float hi[3];
    for (int j = 0; j < 3; ++j) {
        // The world extent along an axis is the sum of the three half extents, weighted by the
        // absolute axis components. A cube with half extents of 1, turned 45 degrees about z,
        // reaches 0.707 + 0.707 = 1.414 along x.
        const float size = std::fabs((&axes[0]->x)[j]) * half[0] + std::fabs((&axes[1]->x)[j]) * half[1]
            + std::fabs((&axes[2]->x)[j]) * half[2];
        lo[j] = centre[j] - size;
        hi[j] = centre[j] + size;
        // Written as a negation so that NaN, which fails the comparison, is caught along with
        // negative sizes.
        if (!(lo[j] <= hi[j]))
            return true;
    }
    bool inRegion = true;
    // Entries 0 to 2 hold the region's lower corner and 3 to 5 its upper one. The box must overlap
    // on all three axes, and touching counts.
    for (int j = 0; j < 3; ++j)
        inRegion = inRegion && hi[j] >= m_alwaysVisible[size_t(j)] && lo[j] <= m_alwaysVisible[size_t(j) + 3];
    if (inRegion)
        return true;

    // The box's screen rectangle and its nearest point (largest nearness) over its corners.
    float x0;
    float x1;
    float y0;
    float y1;
    float nearest;
    if (!ProjectCorners(lo, hi, view.camera.viewProjection, float(m_imageWidth), float(m_imageHeight), x0, x1, y0, y1,
                        nearest))
        return true;
    AddStatistic(kProjected, 1);
    const float width = float(m_imageWidth);
    const float height = float(m_imageHeight);
    bool visible = false;
    // A rectangle that covers the whole image or lies entirely outside it skips the pixel search
    // and is compared with the farthest stored depth alone.
    if ((x0 <= 0.0f && y0 <= 0.0f && x1 >= width && y1 >= height) || x1 < 0.0f || y1 < 0.0f || x0 > width
        || y0 > height) {
        visible = nearest > m_nearestValue;
    } else {
        // Turns a screen range into pixel indices with an exclusive end. For 10.7 to 12.2 it gives
        // 10 and 13, so pixels 10, 11 and 12 are read. A range that begins exactly at the limit
        // steps back by one and reads the last pixel.
        const auto range = [](float low, float high, float limit, int32_t& begin, int32_t& end) {
            begin = int32_t(std::max(low, 0.0f));
            const float stop = high <= -1.0f ? 0.0f : high + 1.0f;
            end = int32_t(std::min(stop, limit));
            if (float(begin) == limit)
                --begin;
        };
        int32_t columnBegin = 0;
        int32_t columnEnd = 0;
        int32_t rowBegin = 0;
        int32_t rowEnd = 0;
        range(x0, x1, width, columnBegin, columnEnd);
        range(y0, y1, height, rowBegin, rowEnd);
        if (rowBegin >= rowEnd || columnBegin >= columnEnd || m_currentDepth.size() < size_t(width * height))
            return false;
        for (int32_t row = rowBegin; row < rowEnd && !visible; ++row) {
            const float* line = m_currentDepth.data() + size_t(row) * m_imageWidth;
            for (int32_t column = columnBegin; column < columnEnd; ++column) {
                // The stored surface hides the box at this pixel only if it is strictly nearer:
                // with a box at 0.32, a stored 0.40 hides it and 0.30 shows it. One such opening
                // settles the answer, so both loops stop.
                if (line[column] <= nearest) {
                    visible = true;
                    break;
                }
            }
        }
    }
    if (visible)
        AddStatistic(kVisible, 1);
    return visible;
}

// Keeps the per-pass visibility frame of each listed item current. It must follow Prepare, which
// sets the frame number and the participation flag used here.
void OcclusionPass::UpdateVisibilityFrames(RenderItemLists& lists)
{
    if (Id() >= RenderItemLists::kPassRows)
        return;
    const uint32_t frame = m_frameNumber;
    const bool active = IsOcclusionActive();
    for (uint32_t bucket = 0; bucket < RenderItemLists::kBucketsPerRow; ++bucket) {
        for (RenderItemEntry& entry : lists.Bucket(Id(), bucket).entries) {
            if (!entry.source)
                continue;
            uint32_t& visibility = entry.source->visibilityFrames[Id()];
            if (!active)
                visibility = frame + kGraceFrames;
            else if (visibility < frame - 1)
                visibility = frame + kGraceFrames;
            else if (visibility < frame)
                visibility = frame;
        }
    }
}

void OcclusionPass::RefreshDebugImage()
{
    if (m_debugImageSwitch && OcclusionDepth::ReadbackSwitch() && m_debugImage)
        m_debugImage->Refresh();
}

void OcclusionPass::StartReadback()
{
    if (m_readback)
        m_readback->Start();
}

// Asks the read-back the same question that ReadBackOcclusion asks before mapping, and answers
// false when there are no targets.
bool OcclusionPass::CanStartReadback() const
{
    return m_readback && m_readback->IsReady();
}

// Sets the box that TestBox treats as visible without a look at the image. A centre of 10 with a
// half extent of 4 gives 6 and 14 on that axis.
void OcclusionPass::SetAlwaysVisibleCentre(const Vector3f& centre)
{
    const float p[3] = {centre.x, centre.y, centre.z};
    for (size_t j = 0; j < 3; ++j) {
        // The orientation the region is turned by is the identity, so each axis keeps its own
        // half extent.
        m_alwaysVisible[j] = p[j] - m_alwaysVisibleHalf[j];
        m_alwaysVisible[j + 3] = p[j] + m_alwaysVisibleHalf[j];
    }
}

}
