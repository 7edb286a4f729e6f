/*
 * Looks up frame sets and skeletal animations in resource caches and loads the missing ones from
 * archives without waiting. A lookup adds an unfinished entry to its cache at once, and that entry
 * keeps the progress which later lookups resume, so callers must ask again until they get a
 * result. Frame sets are decoded on the calling thread; a skeletal record may go to a pool, and a
 * later lookup collects the result through the entry's future. Attempts are spaced by a per-entry
 * time stamp, and a counter shared by all entries limits the pool decodes started in a frame.
 */
#include "models/requests/AnimationCaches.h"

#include "archive/ArchiveHandle.h"
#include "archive/ArchiveStore.h"
#include "assets/AssetObject.h"
#include "core/FrameClock.h"
#include "core/PacketBuffer.h"
#include "core/PooledShared.h"
#include "core/ReportHook.h"
#include "core/ThreadPool.h"

#include <chrono>
#include <unordered_map>

namespace hvn {

namespace {

// The tags have no body here and serve only as template arguments.
struct FrameSetPoolTag;
struct SkeletalAnimationPoolTag;
struct SkeletalAnimationLoadPoolTag;
struct AnimationFramePoolTag;
struct AnimationBasePoolTag;

using FramePool = PoolControlBlock<AnimationFrame, AnimationPoolSize::kAnimationFrame, AnimationFramePoolTag>;

// The frame (the frame clock's last tick) whose decodes are counted, and their count so far.
// Main thread, as the caches are.
uint64_t g_decodeFrame = 0;
// Counts only decodes handed to a pool; decodes on the calling thread are neither counted nor
// limited.
uint32_t g_decodesThisFrame = 0;

// Curve slots of a transform by its type (0 to 4).
constexpr uint32_t kSlotsOfType[5] = { 0, 3, 3, 3, 1 };

// The slot a curve code (1 to 16) fills.
uint32_t SlotOfCode(uint32_t code)
{
    // Must come before the next test, which would otherwise turn 16 into slot 6.
    if (code == 16)
        return 0;
    if (code >= 13)
        return code - 13 + 3;
    // Codes 1 to 12 repeat over three slots, so code 5 gives (5 - 1) % 3 = 1. The caller has
    // already ruled out code 0, for which the subtraction would wrap.
    return (code - 1) % 3;
}

// Whether the entry may go to the archives now; notes the attempt when it may.
bool MayAttempt(uint64_t& lastAttemptMs)
{
    const uint64_t now = FrameClockMs();
    // Zero means never tried, so a new entry passes at once. The comparison includes equality:
    // after an attempt at 100 ms, 105 is still refused and 106 is the first time allowed.
    if (lastAttemptMs != 0 && lastAttemptMs + AnimationCaches::kRetryMs >= now)
        return false;
    // An attempt at clock time 0 is stored as 1, since 0 would read as never tried.
    lastAttemptMs = now == 0 ? 1 : now;
    return true;
}

// The id is big-endian in bytes 1 and 2: 0x01 0x2C gives 300. Input shorter than three bytes gives
// 0, which callers cannot tell from a real id 0.
uint16_t BaseIdOf(const std::vector<uint8_t>& bytes)
{
    return bytes.size() >= 3 ? uint16_t((bytes[1] << 8) | bytes[2]) : uint16_t(0);
}

// A transform base decoded from its group; empty when the record does not decode.
SharedPtr<const Skeleton> DecodeBase(const std::vector<uint8_t>& bytes, uint16_t baseId)
{
    SharedPtr<Skeleton> base = AnimationPools::MakeBase();
    if (!base)
        return {};
    PacketBuffer buffer = PacketBuffer::View(bytes.data(), bytes.size());
    if (!base->Decode(baseId, buffer))
        return {};
    return base;
}

// The id is sign-extended to 64 bits, so -1 becomes the key with all bits set; the Put calls must
// widen it the same way or entries would not be found. The cast is unchecked, so T must be the
// type this set holds.
template <typename T>
SharedPtr<T> CachedEntry(ResourceSet& set, int32_t id)
{
    return StaticRefCast<T>(set.cache->Find(uint64_t(int64_t(id))));
}

// Stage 1: the frame files copied. False while the archive is not ready.
bool CopyFrameFiles(FrameSet& set, AnimationArchives& archives)
{
    const ArchiveStatus index = archives.RequireIndex(AnimationArchives::kFrameArchive);
    if (index == ArchiveStatus::NotFound && !set.indexMissing) {
        // Said once per set: the set keeps asking (the index may yet arrive) and stays not ready.
        set.indexMissing = true;
        Report("frame set not loaded", __FILE__, __LINE__, "frame set %d: the frame archive has no index", set.id);
    }
    if (index != ArchiveStatus::Ready)
        return false;
    archives.ListFileIds(AnimationArchives::kFrameArchive, uint32_t(set.id), set.fileIds);
    // Buffer i belongs to file id i of the list; BuildFrames relies on the two staying parallel.
    set.fileBuffers.assign(set.fileIds.size(), {});
    bool all = true;
    // The request stands on the left of the && so that it is made for each file even after one was
    // not ready. Swapped, the first miss would stop the remaining requests until a later attempt.
    for (uint32_t file : set.fileIds)
        all = archives.RequestFile(AnimationArchives::kFrameArchive, uint32_t(set.id), file) == ArchiveStatus::Ready
            && all;
    if (!all)
        return false;
    // A failed fetch leaves filesCopied false, so the next attempt lists the ids and fills the
    // buffers from the start.
    for (size_t i = 0; i < set.fileIds.size(); ++i) {
        if (archives.FetchFile(AnimationArchives::kFrameArchive, uint32_t(set.id), set.fileIds[i], set.fileBuffers[i])
            != ArchiveStatus::Ready)
            return false;
        set.maxFileId = std::max(set.maxFileId, set.fileIds[i]);
    }
    // From here on attempts skip this stage and only wait for the bases. A group without files
    // gets here too, with empty lists.
    set.filesCopied = true;
    return true;
}

// Stage 3: every base decoded once, every frame decoded. A frame whose base does not decode, or
// that does not decode itself, stays empty.
void BuildFrames(FrameSet& set, AnimationArchives& archives)
{
    // Slots are addressed by file id, not by position: ids 0, 2 and 7 need 8 slots, five of which
    // stay empty. A set without files gets a single empty slot.
    set.frames.assign(set.fileIds.empty() ? 1 : size_t(set.maxFileId) + 1, {});
    // Frames naming the same base share one decoded skeleton through this map.
    std::unordered_map<uint16_t, SharedPtr<const Skeleton>> bases;
    std::vector<uint8_t> baseBytes;
    for (size_t i = 0; i < set.fileIds.size(); ++i) {
        const std::vector<uint8_t>& file = set.fileBuffers[i];
        const uint16_t baseId = BaseIdOf(file);
        auto found = bases.find(baseId);
        if (found == bases.end()) {
            baseBytes.clear();
            SharedPtr<const Skeleton> base;
            if (archives.FetchGroup(AnimationArchives::kBaseArchive, baseId, baseBytes) == ArchiveStatus::Ready)
                base = DecodeBase(baseBytes, baseId);
            // A base that failed is stored as an empty pointer, so further frames naming it are
            // skipped without another fetch and decode.
            found = bases.emplace(baseId, std::move(base)).first;
        }
        if (!found->second)
            continue;
        SharedPtr<AnimationFrame> frame = AnimationPools::MakeFrame();
        PacketBuffer buffer = PacketBuffer::View(file.data(), file.size());
        if (frame && frame->Decode(found->second, buffer))
            set.frames[set.fileIds[i]] = frame;
    }
    // The ids and copied bytes have served their purpose once the frames are decoded. The set is
    // marked ready last, and lookups then return it without touching the archives.
    set.fileIds = {};
    set.fileBuffers = {};
    set.ready = true;
}

// Decodes the base and then the record (from its byte 3) into a new animation. Any thread.
DecodedSkeletalRecord DecodeRecord(int32_t id, const std::vector<uint8_t>& record, const std::vector<uint8_t>& baseBytes,
                                   uint16_t baseId)
{
    DecodedSkeletalRecord decoded;
    SharedPtr<SkeletalAnimation> animation
        = MakePooledShared<SkeletalAnimation, AnimationPoolSize::kSkeletalAnimation, SkeletalAnimationPoolTag>();
    if (!animation)
        return decoded;
    // The skeleton must be in place before the record is decoded, because its transform count
    // sizes the curve lists and decides which curves have a place.
    animation->skeleton = DecodeBase(baseBytes, baseId);
    if (!animation->skeleton)
        return decoded;
    // A local entry receives the header fields, so a worker never touches the cached entry, which
    // belongs to the main thread.
    SkeletalAnimationLoad header(id);
    PacketBuffer buffer = PacketBuffer::View(record.data(), record.size());
    buffer.SetPosition(3);
    const bool read = DecodeSkeletalRecord(header, *animation, buffer);
    // Header fields are passed on even when the read fails; only the animation tells success from
    // failure.
    decoded.header0 = header.header0;
    decoded.frameCount = header.frameCount;
    decoded.hasType3Curves = header.hasType3Curves;
    decoded.hasType4Curves = header.hasType4Curves;
    if (read)
        decoded.animation = std::move(animation);
    return decoded;
}

// Makes the entry ready with a decode's animation, or broken without one. True when ready.
bool Publish(SkeletalAnimationLoad& load, DecodedSkeletalRecord decoded)
{
    load.header0 = decoded.header0;
    load.frameCount = decoded.frameCount;
    load.hasType3Curves = decoded.hasType3Curves;
    load.hasType4Curves = decoded.hasType4Curves;
    // The raw bytes are dropped on success and failure alike: a ready entry no longer needs them
    // and a broken one is not tried again.
    load.record = {};
    if (!decoded.animation) {
        // A base or record that does not decode never will: the entry stays not ready.
        load.broken = true;
        return false;
    }
    load.animation = std::move(decoded.animation);
    return true;
}

} // namespace

uint64_t FrameClockMs()
{
    return FrameClock::Global().NowMilliseconds();
}

SharedPtr<AnimationFrame> AnimationPools::MakeFrame()
{
    return MakePooledShared<AnimationFrame, AnimationPoolSize::kAnimationFrame, AnimationFramePoolTag>();
}

SharedPtr<Skeleton> AnimationPools::MakeBase()
{
    return MakePooledShared<Skeleton, AnimationPoolSize::kAnimationBase, AnimationBasePoolTag>();
}

// FramePool has to name the same type, size and tag as MakeFrame, or the count would come from a
// different template instance.
int32_t AnimationPools::FrameCount()
{
    return FramePool::Pool::Count();
}

// Any number other than the frame and skeletal archives falls through to the bases handle.
ArchiveHandle& StoreAnimationArchives::Handle(uint32_t archive)
{
    if (archive == kFrameArchive)
        return m_frames;
    if (archive == kSkeletalArchive)
        return m_skeletal;
    return m_bases;
}

ArchiveStatus StoreAnimationArchives::RequireIndex(uint32_t archive)
{
    return m_store.RequireIndex(Handle(archive));
}

void StoreAnimationArchives::ListFileIds(uint32_t archive, uint32_t group, std::vector<uint32_t>& out)
{
    // Cleared first, so that a missing index gives an empty list instead of the ids of an earlier
    // call.
    out.clear();
    if (const ArchiveIndex* index = m_store.Index(Handle(archive).archiveId))
        index->ListFileIds(out, group);
}

ArchiveStatus StoreAnimationArchives::RequestFile(uint32_t archive, uint32_t group, uint32_t file)
{
    return m_store.RequestFile(Handle(archive), group, file, 1, FetchUrgent);
}

ArchiveStatus StoreAnimationArchives::FetchFile(uint32_t archive, uint32_t group, uint32_t file,
                                                std::vector<uint8_t>& out)
{
    DataBlockRef block;
    const ArchiveStatus status = m_store.FetchFile(block, Handle(archive), group, file, 1, 0);
    // The bytes are copied out, so the caller's vector does not depend on the block. With any
    // other status the vector is left as it was.
    if (status == ArchiveStatus::Ready && block)
        out.assign(block->Bytes().begin(), block->Bytes().end());
    return status;
}

ArchiveStatus StoreAnimationArchives::RequestGroup(uint32_t archive, uint32_t group)
{
    return m_store.RequestGroup(Handle(archive), group, 1, FetchUrgent);
}

ArchiveStatus StoreAnimationArchives::FetchGroup(uint32_t archive, uint32_t group, std::vector<uint8_t>& out)
{
    DataBlockRef block;
    const ArchiveStatus status = m_store.FetchGroup(block, Handle(archive), group, 1, 0);
    if (status == ArchiveStatus::Ready && block)
        out.assign(block->Bytes().begin(), block->Bytes().end());
    return status;
}

bool DecodeSkeletalRecord(SkeletalAnimationLoad& load, SkeletalAnimation& out, PacketBuffer& buffer,
                          SkeletalRecordCounts* counts)
{
    load.header0 = buffer.ReadU16();
    load.frameCount = buffer.ReadU16();
    out.variant = buffer.ReadU8();
    const uint16_t curveCount = buffer.ReadU16();
    if (buffer.HasError())
        return false;
    // Without a skeleton the count is 0, so each curve is read and then dropped.
    const uint32_t transforms = out.skeleton ? out.skeleton->TransformCount() : 0;
    out.curves.assign(transforms, {});
    SkeletalRecordCounts seen;
    for (uint32_t c = 0; c < curveCount; ++c) {
        const uint8_t type = buffer.ReadU8();
        const int32_t transform = buffer.ReadSmartSigned();
        const uint8_t code = buffer.ReadU8();
        if (buffer.HasError())
            return false;
        // The flags record what the record contains, so a curve that is dropped further down still
        // sets them.
        if (type == 3)
            load.hasType3Curves = true;
        else if (type == 4)
            load.hasType4Curves = true;
        // The curve is decoded before its place is checked: the buffer has to move past it for the
        // next curve to be read from the right position.
        AnimCurve curve;
        AnimCurve::Decode(curve, buffer);
        if (buffer.HasError())
            return false;
        bool placed = false;
        if (type <= 4 && code >= 1 && code <= 16 && transform >= 0 && uint32_t(transform) < transforms) {
            std::vector<AnimCurve>& list = out.curves[uint32_t(transform)];
            // The first curve fixes the size for the whole transform. If it is type 4 the list has
            // one slot, and a later type 1 curve with code 2 (slot 1) is dropped. Type 0 gives no
            // slots, so the list stays empty and the next curve may still size it.
            if (list.empty())
                list.resize(kSlotsOfType[type]);
            const uint32_t slot = SlotOfCode(code);
            if (slot < list.size()) {
                // A second curve for the same slot replaces the first, and both count as stored.
                list[slot] = std::move(curve);
                placed = true;
            }
        }
        ++(placed ? seen.stored : seen.dropped);
    }
    out.firstFrame = 0;
    // The end frame is inclusive: 50 frames give 49. A count of 0 is handled apart, since 0 - 1
    // would become 65535 in 16 bits.
    out.endFrame = load.frameCount == 0 ? 0 : uint16_t(load.frameCount - 1);
    // Counts are written only for a record read to its end; on failure the caller's struct keeps
    // its values.
    if (counts != nullptr)
        *counts = seen;
    return true;
}

namespace AnimationCaches {

SharedPtr<FrameSet> GetFrameSet(ResourceSet& frameSets, AnimationArchives& archives, int32_t id)
{
    SharedPtr<FrameSet> set = CachedEntry<FrameSet>(frameSets, id);
    if (set && set->ready)
        return set;
    if (!set) {
        set = MakePooledShared<FrameSet, AnimationPoolSize::kFrameSet, FrameSetPoolTag>(id);
        if (!set)
            return {};
        // Cached while still unfinished, so the next lookup finds this entry with its time stamp
        // and copied files.
        frameSets.cache->Put(set, uint64_t(int64_t(id)));
    }
    if (!MayAttempt(set->lastAttemptMs))
        return {};
    if (!set->filesCopied && !CopyFrameFiles(*set, archives))
        return {};
    // All bases have to be ready before any frame is built, because BuildFrames runs once and
    // leaves a frame empty for good if its base cannot be fetched.
    bool all = true;
    for (const std::vector<uint8_t>& file : set->fileBuffers)
        all = archives.RequestGroup(AnimationArchives::kBaseArchive, BaseIdOf(file)) == ArchiveStatus::Ready && all;
    if (!all)
        return {};
    BuildFrames(*set, archives);
    return set;
}

SharedPtr<SkeletalAnimationLoad> GetSkeletalAnimation(ResourceSet& skeletalAnimations, AnimationArchives& archives,
                                                      int32_t id, ThreadPool* decodePool)
{
    SharedPtr<SkeletalAnimationLoad> load = CachedEntry<SkeletalAnimationLoad>(skeletalAnimations, id);
    if (load && load->IsReady())
        return load;
    if (!load) {
        load = MakePooledShared<SkeletalAnimationLoad, AnimationPoolSize::kSkeletalAnimation,
                                SkeletalAnimationLoadPoolTag>(id);
        if (!load)
            return {};
        skeletalAnimations.cache->Put(load, uint64_t(int64_t(id)));
    }
    // A running decode is checked before the retry rule and the frame's share, so a finished
    // result is collected by the first lookup that sees it.
    if (load->decoding.valid()) {
        // A zero timeout only asks for the state and does not block.
        if (load->decoding.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return {};
        DecodedSkeletalRecord decoded;
        try {
            // get() leaves the future invalid, so this branch is not entered again for the same
            // decode. If the decode was dropped, the next lookup goes on to a fresh attempt and
            // fetches the record anew.
            decoded = load->decoding.get();
        } catch (const std::future_error&) {
            // A pool that is stopping dropped the decode; the record went with it.
            return {};
        }
        return Publish(*load, std::move(decoded)) ? load : SharedPtr<SkeletalAnimationLoad>();
    }
    // Negative ids never reach the archives, where the cast to unsigned would turn them into huge
    // group numbers.
    if (load->broken || id < 0)
        return {};
    // A frame starts a few decodes: copying each record and its base out of the archives takes
    // the frame's thread a few tens of microseconds, and a frame may ask for many at once. An
    // entry past the frame's share keeps its attempt for a later frame.
    const uint64_t frame = FrameClock::Global().LastTick();
    // Recomputed by each lookup that gets this far. With four decodes started in this tick a fifth
    // entry is deferred; a count left from an older tick is ignored because the frames differ.
    load->decodeDeferred = decodePool != nullptr && frame == g_decodeFrame
        && g_decodesThisFrame >= AnimationCaches::kDecodesPerFrame;
    if (load->decodeDeferred)
        return {};
    if (!MayAttempt(load->lastAttemptMs))
        return {};
    // A record kept from an earlier attempt is not fetched again; only its base is still awaited.
    if (load->record.empty()) {
        if (archives.RequestGroup(AnimationArchives::kSkeletalArchive, uint32_t(id)) != ArchiveStatus::Ready)
            return {};
        // Ready with no bytes also ends the attempt, as an empty record is how the entry shows
        // that it has yet to be fetched.
        if (archives.FetchGroup(AnimationArchives::kSkeletalArchive, uint32_t(id), load->record) != ArchiveStatus::Ready
            || load->record.empty())
            return {};
    }
    // Too short to hold the base id in bytes 1 and 2, and fetching it again is not tried.
    if (load->record.size() < 3) {
        load->broken = true;
        return {};
    }
    const uint16_t baseId = BaseIdOf(load->record);
    if (archives.RequestGroup(AnimationArchives::kBaseArchive, baseId) != ArchiveStatus::Ready)
        return {};
    std::vector<uint8_t> baseBytes;
    if (archives.FetchGroup(AnimationArchives::kBaseArchive, baseId, baseBytes) != ArchiveStatus::Ready)
        return {};
    if (decodePool != nullptr) {
        // The count restarts with the first decode of a new tick. Lookups that returned earlier,
        // still waiting for bytes, have used none of the share.
        if (frame != g_decodeFrame) {
            g_decodeFrame = frame;
            g_decodesThisFrame = 0;
        }
        ++g_decodesThisFrame;
        // The worker owns the bytes it reads; the entry keeps only the decode's future.
        load->decoding = decodePool->Submit(
            [id, baseId, record = std::move(load->record), baseBytes = std::move(baseBytes)] {
                return DecodeRecord(id, record, baseBytes, baseId);
            });
        load->record = {};
        return {};
    }
    // Without a pool the decode runs here, so the lookup that finds both record and base can
    // return the ready entry itself.
    DecodedSkeletalRecord decoded = DecodeRecord(id, load->record, baseBytes, baseId);
    return Publish(*load, std::move(decoded)) ? load : SharedPtr<SkeletalAnimationLoad>();
}

bool SkeletalDecodePending(ResourceSet& skeletalAnimations, int32_t id)
{
    const SharedPtr<SkeletalAnimationLoad> load = CachedEntry<SkeletalAnimationLoad>(skeletalAnimations, id);
    // Starts and collects nothing: it reports the state left by the latest lookup. A decode that
    // has finished still counts as pending until GetSkeletalAnimation takes its result.
    return load && !load->IsReady() && (load->decoding.valid() || load->decodeDeferred);
}

} // namespace AnimationCaches

} // namespace hvn
