// Feeds arbitrary bytes to the model decoder, then checks what every kept part promises the
// render side: five index lists whose indices all name a vertex, list 0 covering the faces, one
// position and attribute record per vertex, quad batches of whole quads within the 16-bit index
// range, slots within their counters. Any read outside the input is a finding too.
#include "core/PacketBuffer.h"
#include "models/Model.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace hvn;

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckMesh(const MeshPart& part)
{
    const MeshGeometry& g = *part.geometry;
    Require(g.indexListCount == kMeshLevelCount);
    Require(g.positions.Size() == g.attributes.Size());
    Require(g.indexLists[0].Size() >= 3 * g.faceColours.Size());
    Require(g.faceAlphas.Size() == g.faceColours.Size());
    for (const Vector<uint16_t>& list : g.indexLists) {
        Require(list.Size() % 3 == 0);
        for (uint16_t index : list)
            Require(index < g.positions.Size());
    }
    size_t listed = 0;
    for (const BoneVertexList& list : g.boneVertexLists.lists) {
        for (uint16_t vertex : list.vertices)
            Require(vertex < g.positions.Size() && g.positions[vertex].boneSlot == list.key);
        listed += list.vertices.Size();
    }
    Require(g.boneVertexLists.lists.IsEmpty() || listed == g.positions.Size());
}

void CheckQuads(const QuadBatchPart& part)
{
    const QuadGeometry& g = *part.geometry;
    const size_t quads = g.quadColours.Size();
    Require(quads <= QuadBatchPart::kMaxQuads);
    Require(g.vertices.Size() == 4 * quads && g.indices.Size() == 6 * quads && g.quadAlphas.Size() == quads);
    for (uint16_t index : g.indices)
        Require(index < g.vertices.Size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    Model model;
    PacketBuffer data = PacketBuffer::View(bytes, size);
    ModelDecodeStatus status = model.Decode(data);
    Require(data.Position() <= size);
    Require(status == ModelDecodeStatus::Decoded || model.state == ModelState::Empty);
    for (const MeshPartRef& part : model.meshParts)
        CheckMesh(*part);
    for (const QuadBatchPartRef& part : model.quadParts)
        CheckQuads(*part);
    // A second decode into the same model replaces everything.
    PacketBuffer again = PacketBuffer::View(bytes, size);
    Require(model.Decode(again) == status);
    return 0;
}
