#pragma once

#include "archive/ArchiveStatus.h"
#include "core/SharedPtr.h"
#include "definitions/ResourceCaches.h"
#include "models/AnimationFrame.h"
#include "models/SkeletalAnimation.h"
#include "models/Skeleton.h"

#include <cstdint>
#include <future>
#include <span>
#include <vector>

namespace hvn {

class ArchiveStore;
class PacketBuffer;
class ThreadPool;
struct ArchiveHandle;

// The archives the animation caches read: transform bases (one group per base, the record in
// file 0), frame sets (one group per set, one file per frame, sparse file ids) and skeletal
// animations (one group per animation, the record in file 0). Every call answers at once.
class AnimationArchives {
public:
    static constexpr uint32_t kBaseArchive = 1;
    static constexpr uint32_t kFrameArchive = 48;
    static constexpr uint32_t kSkeletalArchive = 56;

    virtual ~AnimationArchives() = default;
    // Ready once the archive's index is loaded; NotFound when the archive does not exist.
    [[nodiscard]] virtual ArchiveStatus RequireIndex(uint32_t archive) = 0;
    // The file ids of a group of a loaded index, ascending; empty when the group is unknown.
    virtual void ListFileIds(uint32_t archive, uint32_t group, std::vector<uint32_t>& out) = 0;
    [[nodiscard]] virtual ArchiveStatus RequestFile(uint32_t archive, uint32_t group, uint32_t file) = 0;
    // Appends nothing unless Ready; Ready gives exactly the file's bytes.
    [[nodiscard]] virtual ArchiveStatus FetchFile(uint32_t archive, uint32_t group, uint32_t file,
                                                  std::vector<uint8_t>& out) = 0;
    [[nodiscard]] virtual ArchiveStatus RequestGroup(uint32_t archive, uint32_t group) = 0;
    // File 0 of the group.
    [[nodiscard]] virtual ArchiveStatus FetchGroup(uint32_t archive, uint32_t group, std::vector<uint8_t>& out) = 0;
};

// The archive store's archives 1, 48 and 56 (class 1 requests, urgent). The handles are borrowed.
class StoreAnimationArchives final : public AnimationArchives {
public:
    StoreAnimationArchives(ArchiveStore& store, ArchiveHandle& bases, ArchiveHandle& frames, ArchiveHandle& skeletal)
        : m_store(store), m_bases(bases), m_frames(frames), m_skeletal(skeletal)
    {
    }
    [[nodiscard]] ArchiveStatus RequireIndex(uint32_t archive) override;
    void ListFileIds(uint32_t archive, uint32_t group, std::vector<uint32_t>& out) override;
    [[nodiscard]] ArchiveStatus RequestFile(uint32_t archive, uint32_t group, uint32_t file) override;
    [[nodiscard]] ArchiveStatus FetchFile(uint32_t archive, uint32_t group, uint32_t file,
                                          std::vector<uint8_t>& out) override;
    [[nodiscard]] ArchiveStatus RequestGroup(uint32_t archive, uint32_t group) override;
    [[nodiscard]] ArchiveStatus FetchGroup(uint32_t archive, uint32_t group, std::vector<uint8_t>& out) override;

private:
    ArchiveHandle& Handle(uint32_t archive);

    ArchiveStore& m_store;
    ArchiveHandle& m_bases;
    ArchiveHandle& m_frames;
    ArchiveHandle& m_skeletal;
};

// The caches' clock: the frame clock's milliseconds.
[[nodiscard]] uint64_t FrameClockMs();

// The decoded frames of one group of archive 48, indexed by file id (ids without a file stay
// empty). Loaded in three stages over as many calls as the archives need: the frame files copied,
// the bases they name requested, then every base decoded once and every frame decoded.
class FrameSet final : public DerivedResource {
public:
    explicit FrameSet(int32_t id) : id(id) {}

    [[nodiscard]] bool IsReady() const { return ready; }
    // The frame of a file id; empty for an id without a frame or past the slots.
    [[nodiscard]] SharedPtr<const AnimationFrame> Frame(uint32_t fileId) const
    {
        return fileId < frames.size() ? frames[fileId] : SharedPtr<const AnimationFrame>();
    }

    uint64_t lastAttemptMs = 0;
    bool ready = false;
    std::vector<SharedPtr<const AnimationFrame>> frames;
    int32_t id;
    uint32_t maxFileId = 0;
    std::vector<uint32_t> fileIds;
    std::vector<std::vector<uint8_t>> fileBuffers;
    bool filesCopied = false;
    // The frame archive answered NotFound for its index (reported once): the set is not ready.
    bool indexMissing = false;
};

// What decoding a skeletal record on a worker gives the main thread: the animation (empty when
// the base or the record did not decode) and the header fields the decode read.
struct DecodedSkeletalRecord {
    SharedPtr<const SkeletalAnimation> animation;
    uint16_t header0 = 0xffff;
    uint16_t frameCount = 0;
    bool hasType3Curves = false;
    bool hasType4Curves = false;
};

// One skeletal animation of archive 56 as the cache loads it: the record kept between attempts
// until its base arrives, then the decoded animation.
class SkeletalAnimationLoad final : public DerivedResource {
public:
    explicit SkeletalAnimationLoad(int32_t id) : id(id) {}

    [[nodiscard]] bool IsReady() const { return animation.Get() != nullptr; }

    uint64_t lastAttemptMs = 0;
    int32_t id;
    // The record's first header word (0xffff until read).
    uint16_t header0 = 0xffff;
    uint16_t frameCount = 0;
    bool hasType3Curves = false;
    bool hasType4Curves = false;
    std::vector<uint8_t> record;
    // Set once decoded; firstFrame 0, endFrame frameCount - 1, variant the pose set.
    SharedPtr<const SkeletalAnimation> animation;
    // A record that could not be read (cut short): it stays not ready.
    bool broken = false;
    // The decode running on a worker, when the lookup was given a pool: polled by each lookup.
    std::future<DecodedSkeletalRecord> decoding;
    // The latest lookup left the attempt to a later frame (the frame's decodes were started).
    bool decodeDeferred = false;
};

// What decoding a skeletal animation record did with curves that have no place.
struct SkeletalRecordCounts {
    uint32_t stored = 0;
    uint32_t dropped = 0;
};

// Decodes a skeletal animation record from position 3 of the buffer (the base id at 1-2 was read
// by the caller) over its decoded base: u16 header0, u16 frame count, u8 pose set, u16 curve
// count, then per curve: u8 transform type (0..4), signed smart transform index, u8 code
// (1..16), the curve. A type-1 to -4 transform's curve list is sized by its first curve (3 slots
// for types 1-3, 1 for type 4); the code picks the slot (1-12 cycle through 0-2, 13-15 give 3-5,
// 16 gives 0). A curve whose transform lies outside the base, whose type is above 4, whose code
// lies outside 1..16 or whose slot lies past its list is read and dropped. False when the record
// is cut short.
[[nodiscard]] bool DecodeSkeletalRecord(SkeletalAnimationLoad& load, SkeletalAnimation& out, PacketBuffer& buffer,
                                        SkeletalRecordCounts* counts = nullptr);

// The frame-set and skeletal-animation caches of the animation definition manager (its resource
// sets 1 and 0, 256 entries each). Each lookup answers at once: the ready entry, else empty; an
// entry goes back to the archives at most once per 5 ms of FrameClockMs. Main thread.
//
// Given a pool, GetSkeletalAnimation decodes a record whose base has arrived there instead of
// on the calling thread (the base and a record of a hundred curves take about a tenth of a
// millisecond, and a frame asking for many new animations would take them all): the lookup that
// starts the decode answers empty, and the first lookup after the decode has ended answers its
// result, whatever the retry rule says. A decode the pool dropped is started again by a later
// attempt. Such lookups start at most kDecodesPerFrame decodes a frame (a tick of the frame
// clock); past that an entry waits for a later frame without spending its attempt.
namespace AnimationCaches {

inline constexpr uint64_t kRetryMs = 5;
inline constexpr uint32_t kDecodesPerFrame = 4;

[[nodiscard]] SharedPtr<FrameSet> GetFrameSet(ResourceSet& frameSets, AnimationArchives& archives, int32_t id);
[[nodiscard]] SharedPtr<SkeletalAnimationLoad> GetSkeletalAnimation(ResourceSet& skeletalAnimations,
                                                                    AnimationArchives& archives, int32_t id,
                                                                    ThreadPool* decodePool = nullptr);
// Whether a lookup with a pool left the entry decoding, or waiting for a later frame's share:
// a caller that would decode at once without a pool waits for such an entry.
[[nodiscard]] bool SkeletalDecodePending(ResourceSet& skeletalAnimations, int32_t id);

} // namespace AnimationCaches

// The pools of the animation objects (the heap beyond each).
namespace AnimationPoolSize {
constexpr int32_t kSkeletalAnimation = 128;
constexpr int32_t kFrameSet = 256;
constexpr int32_t kAnimationFrame = 20480;
constexpr int32_t kAnimationBase = 256;
constexpr int32_t kMeshBuildRequest = 96;
constexpr int32_t kAnimatedMesh = 4096;
} // namespace AnimationPoolSize

struct AnimationPools {
    [[nodiscard]] static SharedPtr<AnimationFrame> MakeFrame();
    [[nodiscard]] static SharedPtr<Skeleton> MakeBase();
    [[nodiscard]] static int32_t FrameCount();
};

} // namespace hvn
