/*
 * Holds the vertex formats, index buffers and draw layouts of the world geometry that other code
 * draws. The constructor fills the formats once; Create then looks up texture units in the
 * renderer's table, enters the formats in the layout registry and makes the GL buffers, and
 * Release undoes the registration and the GL part. After a device loss both run again on the same
 * object, so Create overwrites what an earlier run left.
 */
#include "renderer/SharedGeometry.h"

#include "gl/VertexLayoutRegistry.h"
#include "models/ModelAttributeTables.h"
#include "renderer/QuadIndices.h"
#include "core/SortedIdTable.h"

#include <GL/glew.h>

#include <cstring>

namespace hvn {

namespace {

namespace FormatRows = SharedFormatRows;

// Usage codes of the attributes.
constexpr uint32_t kPosition = 0;
constexpr uint32_t kNormal = 3;
constexpr uint32_t kColour = 10;
constexpr uint32_t kGeneric = 14;
constexpr uint32_t kPadding = VertexAttributeDesc::kUsageNotFed;

struct Row {
    uint32_t stream;
    const char* name;
    uint32_t format;
    uint8_t normalised;
    uint32_t usage;
};

// N comes from the row array, so the count given to Assign cannot drift from the table. The
// descriptions are gone after the call, so Assign must take what it needs before returning.
template <size_t N>
void Fill(VertexAttributeSet& format, const std::array<Row, N>& rows)
{
    std::array<VertexAttributeDesc, N> descs;
    for (size_t i = 0; i < N; ++i)
        descs[i].Init(rows[i].stream, rows[i].name, rows[i].format, rows[i].normalised, rows[i].usage, 0);
    format.Assign(descs.data(), int32_t(N));
}

void AssignUnits(SortedIdTable& table, std::array<uint32_t, 2>& units)
{
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = table.FindOrInsert(SharedTextureIds::kMaterial[i]);
}

} // namespace

namespace SharedLayouts {

void FillWater(VertexAttributeSet& format)
{
    Fill(format, std::array<Row, 3> {{{0, "aWaterPosition_Depth", FormatRows::kShort4, 0, kPosition},
                                      {0, "aVertexColour", FormatRows::kUnsignedByte4, 1, kColour},
                                      {0, "aWaterFlow", FormatRows::kShort2, 0, kGeneric}}});
}

const VertexAttributeSet& Water()
{
    // The lambda runs once, under the language's guard for local statics, so threads racing on the
    // first call still get one object. As it lives on the heap, no destructor runs at exit and
    // late users still find it valid.
    static const VertexAttributeSet& format = *[] {
        auto* made = new VertexAttributeSet();
        FillWater(*made);
        return made;
    }();
    return format;
}

void FillParticle(VertexAttributeSet& format)
{
    // 12 + 8 + 4 + 4 + 4 = 32 bytes a vertex. Only the colour is normalised, so its bytes reach
    // the shader as 0 to 1 while the slot and rotation bytes keep their 0 to 255 range.
    Fill(format, std::array<Row, 5> {{{0, "aVertexPosition", FormatRows::kFloat3, 0, kPosition},
                                      {0, "aParticleSize", FormatRows::kFloat2, 0, kGeneric},
                                      {0, "aVertexColour", FormatRows::kUnsignedByte4, 1, kColour},
                                      {0, "aMaterialSettingsSlotXY_Rotation", FormatRows::kUnsignedByte4, 0, kGeneric},
                                      {0, "aParticleUV", FormatRows::kShort2, 0, kGeneric}}});
}

void FillScatteringQuad(VertexAttributeSet& format)
{
    // 8 + 12 + 12 = 32 bytes, which has to equal ScatteringQuad::kVertexBytes, since the buffer is
    // sized from that constant and not from these rows.
    Fill(format, std::array<Row, 3> {{{0, "aVertexPosition2D", FormatRows::kFloat2, 0, kPosition},
                                      {0, "aVertexNormal", FormatRows::kFloat3, 0, kNormal},
                                      {0, "aScatteringViewDirection", FormatRows::kFloat3, 0, kGeneric}}});
}

void FillLightVolume(VertexAttributeSet& format)
{
    Fill(format, std::array<Row, 2> {{{0, "aVertexPosition", FormatRows::kFloat3, 0, kPosition},
                                      {0, "aVertexNormal", FormatRows::kFloat3, 0, kNormal}}});
}

void FillBillboard(VertexAttributeSet& format, bool shortPosition)
{
    // Model parts upload their quads in this format: one definition for both sides.
    FillModelQuadFormat(format, shortPosition);
}

void FillMesh(VertexAttributeSet& format)
{
    FillModelMeshFormat(format);
}

void FillTerrain(VertexAttributeSet& format)
{
    // The unsigned short pads the three position shorts from 6 to 8 bytes, so the 4-byte
    // attributes after it start aligned; with seven of them a vertex takes 8 + 7 × 4 = 36 bytes.
    Fill(format, std::array<Row, 9> {{{0, "aVertexPosition", FormatRows::kShort3, 0, kPosition},
                                      {0, "aDummy0", FormatRows::kUnsignedShort1, 0, kPadding},
                                      {0, "aMaterialSettingsSlotXY_MaterialSettingsSlotXY2", FormatRows::kUnsignedByte4, 0, kGeneric},
                                      {0, "aMaterialSettingsSlotXY3", FormatRows::kUnsignedShort2, 0, kGeneric},
                                      {0, "aVertexNormal_FogProportion", FormatRows::kByte4, 1, kNormal},
                                      {0, "aTextureScale", FormatRows::kUnsignedByte4, 0, kGeneric},
                                      {0, "aVertexColour", FormatRows::kUnsignedByte4, 1, kColour},
                                      {0, "aTextureWeight", FormatRows::kUnsignedByte4, 0, kGeneric},
                                      {0, "aMaterialProperties", FormatRows::kUnsignedByte4, 0, kGeneric}}});
}

void FillTerrainPositionOnly(VertexAttributeSet& format)
{
    Fill(format, std::array<Row, 2> {{{0, "aVertexPosition", FormatRows::kShort3, 0, kPosition},
                                      {0, "aDummy0", FormatRows::kUnsignedShort1, 0, kPadding}}});
}

} // namespace SharedLayouts

SharedGeometry::SharedGeometry(SortedIdTable& textureUnits, bool waterReflection)
    : m_textureUnits(textureUnits)
    , m_waterReflection(waterReflection)
{
    // Water is absent here because m_water.format refers to the process-wide set, already filled
    // by the time that member is bound.
    SharedLayouts::FillTerrain(m_terrain.format);
    SharedLayouts::FillTerrainPositionOnly(m_terrain.positionFormat);
    SharedLayouts::FillParticle(m_particles.format);
    SharedLayouts::FillMesh(m_meshes.format);
    SharedLayouts::FillBillboard(m_billboards.floatFormat, false);
    SharedLayouts::FillBillboard(m_billboards.shortFormat, true);
    SharedLayouts::FillScatteringQuad(m_scattering.format);

    // Less-or-equal lets a fragment at the cleared depth pass, such as 1.0 against 1.0, and with
    // writes off the quad leaves the depth buffer as it was.
    DepthStencilState& depth = m_scattering.depthStencil;
    depth.depthTest = true;
    depth.depthClip = true;
    depth.depthWrite = false;
    depth.depthBoundsTest = false;
    depth.depthFunction = GL_LEQUAL;
}

SharedGeometry::~SharedGeometry()
{
    Release();
}

// Release walks this list, so a format that Create registers but this array omits would keep its
// registry entry after the release.
std::array<const VertexAttributeSet*, 9> SharedGeometry::Formats() const
{
    return {&m_water.format,       &m_terrain.format,          &m_terrain.positionFormat,
            &m_particles.format,   &m_meshes.format,           &m_billboards.floatFormat,
            &m_billboards.shortFormat, &m_scattering.format,   &m_lightSet.Format()};
}

void SharedGeometry::Register(const VertexAttributeSet& format)
{
    if (VertexLayoutRegistry* registry = VertexLayoutRegistry::Instance())
        registry->Register(format);
}

bool SharedGeometry::Create()
{
    // Emptied first because Create runs again on restore: appending to the old list would turn 4
    // units into 8.
    m_water.textureUnits.clear();
    for (uint32_t id : SharedTextureIds::kWater)
        m_water.textureUnits.push_back(m_textureUnits.FindOrInsert(id));
    if (m_waterReflection)
        m_water.textureUnits.push_back(m_textureUnits.FindOrInsert(SharedTextureIds::kWaterReflection));
    Register(m_water.format);

    AssignUnits(m_textureUnits, m_terrain.textureUnits);
    Register(m_terrain.format);
    Register(m_terrain.positionFormat);

    AssignUnits(m_textureUnits, m_particles.textureUnits);
    Register(m_particles.format);
    bool ok = CreateParticleIndices();

    AssignUnits(m_textureUnits, m_meshes.textureUnits);
    Register(m_meshes.format);

    AssignUnits(m_textureUnits, m_billboards.textureUnits);
    Register(m_billboards.floatFormat);
    Register(m_billboards.shortFormat);

    // A quad whose buffer could not be made draws nothing: that counts as a failure too.
    ok = CreateScatteringQuad() && ok;

    Register(m_lightSet.Format());
    // The call stands left of && so that it runs even when ok is already false; the other way
    // round, one failed buffer would leave the light set unbuilt.
    ok = m_lightSet.Create(m_failures.lightSet) && ok;
    m_lastResult = ok;
    return ok;
}

bool SharedGeometry::CreateParticleIndices()
{
    // 65,532 / 4 = 16,383 quads; at six indices each that is 98,298 indices or 196,596 bytes. The
    // highest vertex, 65,531, sits in a signed 16-bit element as -5, and GL_UNSIGNED_SHORT reads
    // the same bits as 65,531.
    FillQuadIndices(m_particles.indices, ParticleGeometry::kQuads);
    bool made = false;
    if (!m_failures.particleIndices)
        made = m_particles.indexBuffer.Create(uint32_t(m_particles.indices.Count() * sizeof(int16_t)),
                                              m_particles.indices.Data(), GL_UNSIGNED_SHORT);
    // Both descriptions name the buffer even when it could not be made: a draw through them then
    // binds no indices instead of an earlier context's.
    for (VertexLayout& description : m_particles.draws) {
        description.Init();
        description.format = &m_particles.format;
        description.indexBuffer = &m_particles.indexBuffer;
        description.RefreshIndexBinding();
    }
    return made;
}

bool SharedGeometry::CreateScatteringQuad()
{
    Register(m_scattering.format);
    // 4 × 32 = 128 zero bytes go into the buffer, so after a restore the quad is blank until its
    // vertices are written again.
    m_scattering.vertices.ResetZeroed(ScatteringQuad::kVertices * ScatteringQuad::kVertexBytes);
    bool made = false;
    if (!m_failures.scatteringBuffer)
        made = m_scattering.buffer.CreateGLBuffer(GL_ARRAY_BUFFER, GL_STATIC_DRAW, GL_DYNAMIC_DRAW,
                                                  uint32_t(m_scattering.vertices.Count()), GpuBuffer::kDynamic,
                                                  m_scattering.vertices.Data());
    m_scattering.layout.Assign(&m_scattering.format, &m_scattering.buffer);
    return made;
}

// The override cannot return the result; a failed restore shows in LastResult.
void SharedGeometry::RestoreDeviceResources()
{
    (void)Create();
}

void SharedGeometry::Release()
{
    // The descriptions and the layout let go before the buffers they point at are released.
    // Texture units and CPU-side arrays stay, and the next Create overwrites them.
    for (VertexLayout& description : m_particles.draws)
        description.Init();
    m_particles.indexBuffer.Release();
    m_particles.vertexBuffers.Flush();
    m_scattering.layout.Reset();
    m_scattering.buffer.Release();
    m_lightSet.Release();
    // Only this object's entries go: an equal format registered first by someone else stays.
    if (VertexLayoutRegistry* registry = VertexLayoutRegistry::Instance()) {
        for (const VertexAttributeSet* format : Formats()) {
            if (registry->Find(format->Hash()) == format)
                registry->Unregister(*format);
        }
    }
}

} // namespace hvn
