#pragma once

#include "core/BoundingBox.h"
#include "core/SharedPtr.h"
#include "core/Vector.h"
#include "models/ModelPointRecord.h"
#include "models/ModelPools.h"

#include <cstdint>

namespace hvn {

class PacketBuffer;

// How far a model has come; a model is drawable only when Finalised.
enum class ModelState : uint8_t {
    Empty = 0,
    Decoded = 1,
    MaterialsApplied = 2,
    AtlasMaterialBuilt = 3,
    Finalised = 4,
};

enum class ModelDecodeStatus : uint8_t {
    Decoded,
    // The file ended inside a record: the model keeps the whole records before it and nothing of
    // the short one, stays in its previous state and takes no serial.
    Truncated,
};

// The process-wide model serial: answers the next number (0 first). Any thread.
int32_t NextModelSerial();

// Everything 3D that the client draws: mesh parts and quad batches decoded from one model file
// (or merged from several), with its attachment records. Models are shared by reference count;
// a model owns its parts, while parts of copies may share geometry. A model is changed only by
// the thread that builds it, before it is published.
class Model {
public:
    Model() = default;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;
    // Releases, in order: the attachments (point, then triangle), the quad batches, the mesh
    // parts, then the source ids.
    virtual ~Model();

    // Releases everything the model holds and puts it back in the state of a new model.
    void InitEmpty();

    // Decodes the model file held in data, read from its first byte whatever data's position,
    // replacing the model's parts and attachments. A part whose record is refused is dropped and
    // decoding goes on after it; see ModelDecodeStatus for a file that ends early.
    [[nodiscard]] ModelDecodeStatus Decode(PacketBuffer& data);

    // The one model file this model is made of, given before decoding by callers that know it.
    void SetSourceIds(uint32_t sourceId);

    BoundingBox bounds = BoundingBox::Empty();
    // Taken from NextModelSerial each time the geometry is decoded or marked changed.
    int32_t serial = -1;
    // Copied into every draw range at decoding.
    int32_t modelId = -1;
    Vector<uint32_t> sourceIds;
    ModelState state = ModelState::Empty;
    Vector<MeshPartRef> meshParts;
    Vector<QuadBatchPartRef> quadParts;
    Vector<SharedPtr<ModelPointRecord>> triangleAttachments;
    Vector<SharedPtr<ModelPointRecord>> pointAttachments;

private:
    void ReleaseContents();
    [[nodiscard]] bool DecodeMeshParts(PacketBuffer& data, uint32_t count);
    [[nodiscard]] bool DecodeQuadBatches(PacketBuffer& data, uint32_t count);
    [[nodiscard]] bool DecodeAttachments(PacketBuffer& data, uint32_t count, bool threePoints);
};

} // namespace hvn
