#include "models/MeshPart.h"

#include "models/ModelPools.h"

namespace hvn {

namespace {

// Draw ranges a new part makes room for: one per part of its model, as merging appends them, but
// never more than this, so that a file naming 65,535 parts cannot make each take megabytes.
constexpr uint16_t kDrawRangeRoomLimit = 8;

uint16_t DrawRangeRoom(uint16_t partCount)
{
    return partCount < kDrawRangeRoomLimit ? partCount : kDrawRangeRoomLimit;
}

} // namespace

MeshPart::MeshPart(Model* owner, uint16_t partCount)
    : RenderObject(RenderFlag::kMarked | RenderFlag::kMaterialFlag)
    , geometry(MeshGeometryPool::Create())
    , owner(owner)
{
    renderData.flags = RenderDataFlag::kMarkedSource;
    if (partCount != 0)
        drawRanges.Reserve(DrawRangeRoom(partCount));
}

MeshPart::MeshPart(const MeshPart& source, Model* owner, GeometrySharing sharing)
    : Transformable(source)
    , RenderObject(source.renderFlags)
    , geometry(sharing == GeometrySharing::Share ? source.geometry : MeshGeometryPool::Create(*source.geometry))
    , renderData(source.renderData)
    , surface(source.surface)
    , owner(owner)
    , textureBindings(source.textureBindings)
    , drawRanges(source.drawRanges)
    , modelIdRuns(source.modelIdRuns)
    , animator(source.animator)
    , animationFrameStamp(source.animationFrameStamp)
    , submitTraits(source.submitTraits)
{
    pose.CopyFrom(source.pose);
    renderFlags = MirroredRenderFlags(renderFlags, renderData.flags);
}

MeshPart::MeshPart(MoveTag, MeshPart& source, Model* owner)
    : Transformable(source)
    , RenderObject(source.renderFlags)
    , geometry(std::move(source.geometry))
    , renderData(source.renderData)
    , surface(source.surface)
    , owner(owner)
    , drawRanges(std::move(source.drawRanges))
    , modelIdRuns(std::move(source.modelIdRuns))
    , animator(source.animator)
    , animationFrameStamp(source.animationFrameStamp)
    , submitTraits(source.submitTraits)
{
    pose.CopyFrom(source.pose);
    renderFlags = MirroredRenderFlags(renderFlags, renderData.flags);
}

// The pass entries go first; the other members in reverse declaration order: the pose block and
// the draw ranges before the geometry reference, which is dropped last.
MeshPart::~MeshPart()
{
    renderData.Clear();
}

void MeshPart::TransformPoints(const float m[16])
{
    geometry->TransformPoints(m);
}

void MeshPart::Translate(float x, float y, float z)
{
    geometry->Translate(x, y, z);
}

void MeshPart::Rotate(const Quaternion& q, RotateNormals rotateNormals)
{
    geometry->Rotate(q, rotateNormals);
}

void MeshPart::RotateQuarterTurns(uint8_t turns, RotateNormals rotateNormals)
{
    geometry->RotateQuarterTurns(turns, rotateNormals);
}

QuadBatchPart::QuadBatchPart(Model* owner, uint16_t batchCount)
    : RenderObject(RenderFlag::kUnfiltered)
    , owner(owner)
    , geometry(QuadGeometryPool::Create())
{
    if (batchCount != 0)
        drawRanges.Reserve(DrawRangeRoom(batchCount));
}

QuadBatchPart::QuadBatchPart(const QuadBatchPart& source, Model* owner, GeometrySharing sharing)
    : RenderObject(source.renderFlags)
    , Transformable(source)
    , owner(owner)
    , geometry(sharing == GeometrySharing::Share ? source.geometry : QuadGeometryPool::Create(*source.geometry))
    , renderData(source.renderData)
    , drawRanges(source.drawRanges)
    , textureBindings(source.textureBindings)
    , stateKey(source.stateKey)
    , effectId(source.effectId)
    , quadKeyA(source.quadKeyA)
    , quadKeyB(source.quadKeyB)
    , options(source.options)
{
}

QuadBatchPart::QuadBatchPart(MoveTag, QuadBatchPart& source, Model* owner)
    : RenderObject(source.renderFlags)
    , Transformable(source)
    , owner(owner)
    , geometry(std::move(source.geometry))
    , renderData(source.renderData)
    , drawRanges(std::move(source.drawRanges))
    , stateKey(source.stateKey)
    , effectId(source.effectId)
    , quadKeyA(source.quadKeyA)
    , quadKeyB(source.quadKeyB)
    , options(source.options)
{
}

// The pass entries go first, then the draw ranges and the pose block, then the geometry reference.
QuadBatchPart::~QuadBatchPart()
{
    renderData.Clear();
}

void QuadBatchPart::TransformPoints(const float m[16])
{
    geometry->TransformPoints(m);
}

void QuadBatchPart::Translate(float x, float y, float z)
{
    geometry->Translate(x, y, z);
}

void QuadBatchPart::Rotate(const Quaternion& q, RotateNormals)
{
    geometry->Rotate(q);
}

void QuadBatchPart::RotateQuarterTurns(uint8_t turns, RotateNormals)
{
    geometry->RotateQuarterTurns(turns);
}

} // namespace hvn
