#include "renderer/passes/FullScreenPass.h"

#include "gl/RenderDevice.h"

#include <array>

namespace hvn {

namespace {

// Vertex attribute format rows: three floats for the position, two for the texture coordinate;
// usage 0 is the position, 5 the texture coordinate.
constexpr uint32_t kFullScreenFloat3 = 2;
constexpr uint32_t kFullScreenFloat2 = 1;
constexpr uint32_t kFullScreenUsagePosition = 0;
constexpr uint32_t kFullScreenUsageTextureCoordinate = 5;

const std::array<VertexAttributeDesc, 2>& QuadAttributes()
{
    static const std::array<VertexAttributeDesc, 2> attributes = [] {
        std::array<VertexAttributeDesc, 2> made;
        made[0].Init("aVertexPosition", kFullScreenFloat3, 0, kFullScreenUsagePosition, 0);
        made[1].Init("aTextureUV", kFullScreenFloat2, 0, kFullScreenUsageTextureCoordinate, 0);
        return made;
    }();
    return attributes;
}

} // namespace

FullScreenPass::FullScreenPass(uint32_t passId)
    : RenderPass(passId)
    , GpuResource(GpuResourceKind::Device)
{
    if (RenderDevice* device = RenderDevice::Get())
        device->RegisterResource(*this);
    // The base's own resources: a derived pass's override is not in force yet, and it builds its
    // resources in its own constructor.
    FullScreenPass::CreateResources();
}

FullScreenPass::~FullScreenPass() = default;

void FullScreenPass::CreateResources()
{
    m_quadFormat.Assign(QuadAttributes().data(), int32_t(QuadAttributes().size()));
}

void FullScreenPass::ReleaseResources()
{
    m_quadFormat.Clear();
}

void FullScreenPass::OnDeviceReset(int32_t phase)
{
    if (phase == 0)
        ReleaseResources();
    else if (phase == 1)
        CreateResources();
}

}
