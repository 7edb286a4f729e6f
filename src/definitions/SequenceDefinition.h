#pragma once

#include "core/Vector.h"
#include "core/LruCache.h"
#include "definitions/Definition.h"
#include "definitions/ResourceCaches.h"
#include "definitions/SmallDefinitions.h"
#include "definitions/TypedDefinitionManager.h"

#include <cstdint>

namespace hvn {

// A timed sequence of frames (type 12): frame durations and ids, a second id table, per-frame
// lists in an extension made on first use, and the flag set (type 77) that settles two automatic
// modes. PostDecode sums the durations.
class SequenceDefinition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 0;
    using Definition::Definition;

    // The rarely present per-frame fields.
    struct Extension {
        Vector<Vector<int32_t>> frameLists;
        Vector<uint8_t> frameBytes;
        Vector<uint16_t> frameValuesA;
        Vector<uint16_t> frameValuesB;
        int32_t number22 = -1;
    };

    // An index of opcodes 19, 20, 119 or 120 outside the frame lists rejects the record.
    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;
    void PostDecode() override;

    SharedRef<FlagSetDefinition> flagSet;
    Vector<uint32_t> frameIds;
    Vector<uint32_t> table12;
    Vector<uint32_t> frameDurations;
    // The skeletal animation that drives the sequence (archive 56 group), -1 for none.
    int32_t skeletalAnimationId = -1;
    int32_t number2 = -1;
    int32_t byte5 = 5;
    int32_t number6 = -1;
    int32_t number7 = -1;
    int32_t byte8 = 99;
    int32_t totalDuration = 0;
    int32_t mode9 = 4;
    int32_t mode10 = 3;
    int32_t byte11 = 2;
    SharedRef<Extension> extension;
    // What the players of this sequence derive from it for their models, by key; every player
    // ages it once per update.
    static constexpr int32_t kMeshCacheBudget = 16;
    LruCache<DerivedResource, size_t(kMeshCacheBudget)> meshCache { kMeshCacheBudget };
    // The meshes built to play the sequence on models, with their builds and bakes; made by the
    // animated-mesh requests on first use.
    SharedRef<DerivedResource> animatedMeshes;

private:
    // Null only when no memory could be had (the buffer's error flag is then set).
    Extension* TakeExtension(PacketBuffer& record);
};

// The manager of sequences: it reaches the flag sets of type 77 through their manager.
class SequenceDefinitionManager final : public TypedDefinitionManager<SequenceDefinition> {
public:
    SequenceDefinitionManager(DefinitionCacheKind kind, RecordSource* source, ArchiveHandle* archive,
                              const DefinitionTypeDescriptor* descriptor, uint32_t capacity,
                              TypedDefinitionManager<FlagSetDefinition>* flagSets)
        : TypedDefinitionManager(kind, source, archive, descriptor, capacity)
        , m_flagSets(flagSets)
    {
    }
    [[nodiscard]] TypedDefinitionManager<FlagSetDefinition>* FlagSets() const { return m_flagSets; }

private:
    TypedDefinitionManager<FlagSetDefinition>* m_flagSets;
};

} // namespace hvn
