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

// 1 / w from the reciprocal estimate refined by one Newton step.
float Reciprocal(float w)
{
#if defined(__SSE__)
    const float estimate = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(w)));
    return estimate * (2.0f - w * estimate);
#else
    return 1.0f / w;
#endif
}

const DeviceCapabilities& DeviceCaps()
{
    static const DeviceCapabilities none;
    RenderDevice* device = RenderDevice::Get();
    return device ? device->Caps() : none;
}

}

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
    for (size_t i = 0; i < count; ++i)
        m_values[i] = 4.0f * std::sqrt(std::max((*m_current)[i], 0.0f));
    if (m_texture && count == m_values.size())
        m_texture->UploadRegion(0, 0, 0, m_width, m_height, kDebugImageFormat, m_values.data());
}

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
    ReleaseOcclusionTargets();
}

void OcclusionPass::Prepare(Renderer* renderer, const ShaderEffectSet&, const RenderView& view,
                            RenderItemLists& lists)
{
    if (renderer)
        m_frameNumber = renderer->FrameNumber();
    const uint32_t counter = m_windowCounter + 1;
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
    if (OcclusionDepth::ReadbackSwitch())
        OcclusionDepth::SetReadbackSwitch(OcclusionDepth::DeviceSupportsReadback(DeviceCaps()));
    if (OcclusionDepth::ReadbackSwitch())
        (void)MakeOcclusionTargets(OcclusionName(), kOcclusionWidth, kOcclusionHeight);
}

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
    const uint32_t texelWidth = width / 2;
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
    const SamplerState sampler = PredefinedStates::Sampler(kClampNearestSampler);
    for (SharedPtr<FrameBuffer>& target : m_occlusionTargets)
        target->GetColourTextures()[0]->SetSamplerState(sampler, true);
    return true;
}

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

void OcclusionPass::RestoreOcclusion()
{
    if (m_occlusionEnabled)
        CreateOcclusionTargets();
}

void OcclusionPass::ReleaseOcclusion()
{
    ReleaseOcclusionTargets();
}

void OcclusionPass::OnDeviceReset(int32_t phase)
{
    if (phase == 0)
        ReleaseOcclusion();
    else if (phase == 1)
        RestoreOcclusion();
}

FrameBuffer* OcclusionPass::OcclusionTarget() const
{
    if (!m_readback)
        return nullptr;
    return m_readback->CurrentFrameBuffer()->Get();
}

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
    return OcclusionDepth::IsRecent(m_lastUpdateFrame, m_frameNumber);
}

void OcclusionPass::ReadBackOcclusion(const RenderView& view, const RenderItemLists& lists)
{
    if (Id() >= RenderItemLists::kPassRows)
        return;
    size_t count = 0;
    for (uint32_t bucket = 0; bucket < RenderItemLists::kBucketsPerRow; ++bucket)
        count += lists.Bucket(Id(), bucket).entries.size();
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
    m_readback->Unmap();
}

void OcclusionPass::InstallPackedImage(const uint8_t* data, uint32_t rowPitch, uint32_t format)
{
    const size_t pixels = size_t(m_imageWidth) * m_imageHeight;
    if (pixels == 0 || m_pendingDepth.size() < pixels)
        return;
    const bool bgra = format == OcclusionDepth::kOtherFormat;
    const uint32_t texelWidth = m_imageWidth / 2;
    for (uint32_t y = 0; y < m_imageHeight; ++y)
        OcclusionDepth::DecodeRow(data + size_t(y) * rowPitch, texelWidth, bgra,
                                  m_pendingDepth.data() + size_t(y) * m_imageWidth);
    float minimum = 1.0f;
    float maximum = -3.4028235e38f;
    for (size_t i = 0; i < pixels; ++i) {
        minimum = std::min(minimum, m_pendingDepth[i]);
        maximum = std::max(maximum, m_pendingDepth[i]);
    }
    m_nearestValue = minimum;
    if (maximum - minimum > OcclusionDepth::kMinimumRange) {
        m_lastUpdateFrame = m_frameNumber;
        std::copy(m_pendingDepth.begin(), m_pendingDepth.begin() + std::ptrdiff_t(pixels), m_currentDepth.begin());
    }
}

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
        const float size = std::fabs((&axes[0]->x)[j]) * half[0] + std::fabs((&axes[1]->x)[j]) * half[1]
            + std::fabs((&axes[2]->x)[j]) * half[2];
        lo[j] = centre[j] - size;
        hi[j] = centre[j] + size;
        if (!(lo[j] <= hi[j]))
            return true;
    }
    bool inRegion = true;
    for (int j = 0; j < 3; ++j)
        inRegion = inRegion && hi[j] >= m_alwaysVisible[size_t(j)] && lo[j] <= m_alwaysVisible[size_t(j) + 3];
    if (inRegion)
        return true;

    const Matrix44& m = view.camera.viewProjection;
    Vector4f clip[8];
    for (int corner = 0; corner < 8; ++corner) {
        const Vector4f point {(corner & 1) ? hi[0] : lo[0], (corner & 2) ? hi[1] : lo[1],
                              (corner & 4) ? hi[2] : lo[2], 1.0f};
        clip[corner] = Matrix44::Transform(point, m);
        if (clip[corner].z < -clip[corner].w)
            return true;
    }
    AddStatistic(kProjected, 1);
    const float width = float(m_imageWidth);
    const float height = float(m_imageHeight);
    float x0 = 3.4028235e38f;
    float y0 = 3.4028235e38f;
    float x1 = -3.4028235e38f;
    float y1 = -3.4028235e38f;
    float nearest = -3.4028235e38f;
    for (const Vector4f& c : clip) {
        const float inverse = Reciprocal(c.w);
        const float sx = (c.x * inverse + 1.0f) * width * 0.5f;
        const float sy = height - (c.y * inverse + 1.0f) * height * 0.5f;
        const float depth = (1.0f - c.z * inverse) * 0.5f;
        x0 = std::min(x0, sx);
        x1 = std::max(x1, sx);
        y0 = std::min(y0, sy);
        y1 = std::max(y1, sy);
        nearest = std::max(nearest, depth);
    }
    bool visible = false;
    if ((x0 <= 0.0f && y0 <= 0.0f && x1 >= width && y1 >= height) || x1 < 0.0f || y1 < 0.0f || x0 > width
        || y0 > height) {
        visible = nearest > m_nearestValue;
    } else {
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

bool OcclusionPass::CanStartReadback() const
{
    return m_readback && m_readback->IsReady();
}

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
