/*
 * Tracks the appearance of a model assembled from slots and drops built models when overrides
 * change it. ApplyOverride saves the affected slots, changes them and resets their part handles;
 * RemoveOverride puts the saved values back. Both reset the two model handles after a change but
 * leave builtModels alone, because its entries are matched against the whole appearance and
 * FindBuiltModel can still return an earlier look. RememberBuiltModel fills those entries and must
 * run while the appearance is still the one that was built.
 */
#include "models/requests/ModelResourceSet.h"

#include "core/FrameClock.h"
#include "core/PooledShared.h"
#include "core/ReportHook.h"

#include <algorithm>

namespace hvn {

namespace {

struct BuiltModelHolderPoolTag;
constexpr int32_t kHolderPoolSize = 256;
// Built models the set's own cache keeps.
constexpr int32_t kSetCacheEntries = 16;

using HolderBlock = PoolControlBlock<BuiltModelHolder, kHolderPoolSize, BuiltModelHolderPoolTag>;

} // namespace

bool SlotCustomisationEqual(const SlotCustomisation& a, const SlotCustomisation& b)
{
    for (size_t h = 0; h < 2; ++h) {
        if (a.halves[h].modelIds != b.halves[h].modelIds)
            return false;
        for (size_t k = 0; k < 3; ++k) {
            // Compared by two ordered tests, under which 0 equals -0 and a NaN is never a
            // difference.
            const float x = a.halves[h].translation[k];
            const float y = b.halves[h].translation[k];
            if (x < y || x > y)
                return false;
        }
    }
    auto listsEqual = [](const Vector<uint16_t>& x, const Vector<uint16_t>& y) {
        return x.Size() == y.Size() && std::equal(x.begin(), x.end(), y.begin());
    };
    return listsEqual(a.recolours, b.recolours) && listsEqual(a.retextures, b.retextures);
}

namespace {

bool SlotsEqual(const Vector<ModelResourceSet::Slot>& a, const Vector<ModelResourceSet::Slot>& b)
{
    if (a.Size() != b.Size())
        return false;
    for (size_t i = 0; i < a.Size(); ++i) {
        if (a[i].firstId != b[i].firstId || a[i].secondId != b[i].secondId)
            return false;
    }
    return true;
}

bool ResourceBytesEqual(const Vector<uint8_t>& a, const Vector<uint8_t>& b)
{
    return a.Size() == b.Size() && std::equal(a.begin(), a.end(), b.begin());
}

// Signed, so that the -1 of a never-filled entry sorts below a real time.
int64_t FrameTimeMs()
{
    return int64_t(FrameClock::Global().NowMilliseconds());
}

} // namespace

// Compares contents, not pointers, so separate but equal customisations match; a null one matches
// only another null, not a default-constructed one.
bool SlotCustomisationsEqual(const Vector<SharedPtr<SlotCustomisation>>& a,
                             const Vector<SharedPtr<SlotCustomisation>>& b)
{
    if (a.Size() != b.Size())
        return false;
    for (size_t i = 0; i < a.Size(); ++i) {
        const bool emptyA = !a[i];
        const bool emptyB = !b[i];
        if (emptyA && emptyB)
            continue;
        if (emptyA != emptyB || !SlotCustomisationEqual(*a[i], *b[i]))
            return false;
    }
    return true;
}

SharedPtr<BuiltModelHolder> BuiltModelHolderPool::Make(const AssetHandle& built)
{
    return MakePooledShared<BuiltModelHolder, kHolderPoolSize, BuiltModelHolderPoolTag>(built);
}

int32_t BuiltModelHolderPool::Count()
{
    return HolderBlock::Pool::Count();
}

ModelResourceSet::ModelResourceSet(size_t slotCount)
{
    // The three per-slot vectors must keep one length, since SlotInRange checks only `slots`
    // before the others are indexed.
    appearance.slots.Resize(slotCount);
    for (Slot& slot : appearance.slots)
        slot = Slot {};
    appearance.customisations.Resize(slotCount);
    partHandles.Resize(slotCount);
    resources.cache = std::make_unique<FixedResourceCache<kSetCacheEntries>>(kSetCacheEntries);
    resources.hasInFlight = true;
    resources.inFlight.Reserve(size_t(kSetCacheEntries));
}

// Takes 64 bits so that the signed layout slot and the unsigned hidden indices both arrive with
// their value unchanged.
bool ModelResourceSet::SlotInRange(int64_t slot)
{
    if (slot >= 0 && uint64_t(slot) < appearance.slots.Size())
        return true;
    if (refusedOverrides++ == 0)
        Report("override slot out of range", __FILE__, __LINE__, "slot %lld of %zu", static_cast<long long>(slot),
               appearance.slots.Size());
    return false;
}

void ModelResourceSet::ResetPartHandles(size_t slot)
{
    partHandles[slot][0].Reset();
    partHandles[slot][1].Reset();
}

bool ModelResourceSet::ApplyOverride(uint8_t kind, uint32_t value)
{
    if (kind > 1)
        return false;
    const OverrideLayout& layout = layouts[kind];
    if (layout.slot < 0 || !SlotInRange(layout.slot))
        return false;
    const size_t s = size_t(layout.slot);
    OverrideRecord& record = overrides[kind];
    Slot& slot = appearance.slots[s];
    // Saved only while inactive: with 900 and then 901 laid over 700, the second call keeps 700 as
    // the value to restore.
    if (record.active == 0) {
        record.active = 1;
        record.savedSecondId = slot.secondId;
        record.savedCustomisation = appearance.customisations[s];
        for (uint32_t h : layout.hidden) {
            if (!SlotInRange(h))
                continue;
            auto at = std::lower_bound(record.savedHidden.begin(), record.savedHidden.end(), h,
                                       [](const SavedSlot& saved, uint32_t index) { return saved.index < index; });
            // Kept as an index because the insert invalidates `at`. With hidden slots 5 then 2, 5
            // lands at position 0 and 2 is then inserted before it, giving 2, 5.
            size_t position = size_t(at - record.savedHidden.begin());
            if (at == record.savedHidden.end() || at->index != h) {
                record.savedHidden.insert(at, SavedSlot {h, kNone, SharedPtr<SlotCustomisation>()});
            }
            record.savedHidden[position].secondId = appearance.slots[h].secondId;
            record.savedHidden[position].customisation = appearance.customisations[h];
        }
    }
    bool changed = false;
    // The same id still counts as a change when the slot has a customisation, since clearing that
    // alters the look: 700 over a customised 700 resets the handles, 700 over a plain 700 does
    // not.
    if (value == kValueNone) {
        if (slot.secondId != kNone) {
            slot.secondId = kNone;
            ResetPartHandles(s);
            changed = true;
        }
    } else if (value != slot.secondId || slot.secondId == kNone || appearance.customisations[s]) {
        slot.secondId = value;
        ResetPartHandles(s);
        changed = true;
    }
    appearance.customisations[s].Reset();
    for (uint32_t h : layout.hidden) {
        if (!SlotInRange(h))
            continue;
        if (appearance.slots[h].secondId != kNone) {
            appearance.slots[h].secondId = kNone;
            ResetPartHandles(h);
            changed = true;
        }
    }
    if (changed) {
        modelHandles[0].Reset();
        modelHandles[1].Reset();
    }
    return changed;
}

// An active record is deactivated even when the answer is false: if 700 was laid over a plain 700
// with nothing hidden, no slot differs, yet the record is cleared.
bool ModelResourceSet::RemoveOverride(uint8_t kind)
{
    if (kind > 1)
        return false;
    OverrideRecord& record = overrides[kind];
    if (record.active == 0)
        return false;
    bool changed = false;
    const int32_t s = layouts[kind].slot;
    // Tested directly, not through SlotInRange, so a slot out of range here is neither counted nor
    // reported.
    if (s >= 0 && size_t(s) < appearance.slots.Size()) {
        bool slotChanged = false;
        if (appearance.slots[size_t(s)].secondId != record.savedSecondId) {
            appearance.slots[size_t(s)].secondId = record.savedSecondId;
            slotChanged = true;
        }
        if (record.savedCustomisation) {
            appearance.customisations[size_t(s)] = record.savedCustomisation;
            slotChanged = true;
        }
        if (slotChanged) {
            ResetPartHandles(size_t(s));
            changed = true;
        }
    }
    for (const SavedSlot& saved : record.savedHidden) {
        if (saved.index >= appearance.slots.Size())
            continue;
        appearance.slots[saved.index].secondId = saved.secondId;
        appearance.customisations[saved.index] = saved.customisation;
        ResetPartHandles(saved.index);
        changed = true;
    }
    record.active = 0;
    record.savedSecondId = kNone;
    record.savedCustomisation.Reset();
    if (changed) {
        modelHandles[0].Reset();
        modelHandles[1].Reset();
    }
    return changed;
}

bool ModelResourceSet::Equals(const BuiltModelCacheEntry& entry) const
{
    return SlotsEqual(appearance.slots, entry.slots) && ResourceBytesEqual(appearance.bytes1, entry.bytes1) &&
           ResourceBytesEqual(appearance.bytes2, entry.bytes2) && appearance.variant == entry.variant &&
           SlotCustomisationsEqual(appearance.customisations, entry.customisations);
}

// The pointer leads into builtModels, where a later RememberBuiltModel may overwrite the entry.
// The lookup does not refresh lastUsed.
const ModelResourceSet::BuiltModelCacheEntry* ModelResourceSet::FindBuiltModel(CacheGroup group) const
{
    for (const BuiltModelCacheEntry& entry : builtModels[size_t(group)]) {
        // The time test keeps never-filled entries out; their empty fields would otherwise equal
        // an entirely empty appearance.
        if (entry.lastUsed >= 0 && Equals(entry))
            return &entry;
    }
    return nullptr;
}

void ModelResourceSet::RememberBuiltModel(CacheGroup group, const AssetHandle& built)
{
    SharedPtr<BuiltModelHolder> holder = BuiltModelHolderPool::Make(built);
    std::array<BuiltModelCacheEntry, kCacheEntries>& entries = builtModels[size_t(group)];
    const int64_t now = FrameTimeMs();
    for (BuiltModelCacheEntry& entry : entries) {
        if (entry.lastUsed >= 0 && Equals(entry)) {
            // Only the time moves: the entry keeps its earlier holder, the new one is dropped, and
            // lastBuildTime stays.
            entry.lastUsed = now;
            return;
        }
    }
    // The strict comparison leaves ties with the lowest index: times 500, -1, 300, -1 pick entry
    // 1.
    BuiltModelCacheEntry* victim = &entries[0];
    for (BuiltModelCacheEntry& entry : entries) {
        if (entry.lastUsed < victim->lastUsed)
            victim = &entry;
    }
    victim->lastUsed = now;
    victim->variant = appearance.variant;
    victim->slots = appearance.slots;
    // Copies pointers, so the entry shares the customisation objects with the appearance. To
    // change one, put a new object in the slot; editing it in place would alter the remembered
    // entry as well.
    victim->customisations = appearance.customisations;
    victim->bytes1 = appearance.bytes1;
    victim->bytes2 = appearance.bytes2;
    victim->holder = std::move(holder);
    lastBuildTime = uint64_t(now);
}

} // namespace hvn
