#pragma once
// Exclusive use of one archive's cache files. The cache thread works on an archive's databases
// and the folder-move thread closes and moves them; whoever holds the archive's claim is the only
// one touching its files until the claim goes away.

#include <atomic>
#include <cstdint>

namespace hvn {

// Who may hold an archive's files.
enum class ArchiveHolder : uint32_t {
    None = 0,
    CacheThread = 1,
    MoveThread = 255,
};

class ArchiveClaim;

// The one holder of an archive at a time. Any thread.
class ArchiveClaimSlot {
public:
    ArchiveClaimSlot() = default;
    ArchiveClaimSlot(const ArchiveClaimSlot&) = delete;
    ArchiveClaimSlot& operator=(const ArchiveClaimSlot&) = delete;

    // A claim for `holder` when nobody holds the archive; an empty claim otherwise.
    [[nodiscard]] ArchiveClaim TryClaim(ArchiveHolder holder);
    // Who holds the archive now; by the time the caller looks, that may have changed unless the
    // caller holds the claim itself.
    [[nodiscard]] ArchiveHolder Holder() const { return ArchiveHolder(m_holder.load(std::memory_order_acquire)); }

private:
    friend class ArchiveClaim;
    std::atomic<uint32_t> m_holder { uint32_t(ArchiveHolder::None) };
};

// A held claim, released when it is destroyed or released early. Taking a claim acquires what
// the previous holder did to the archive's files; releasing it publishes what this holder did.
// Used by the thread that took it.
class ArchiveClaim {
public:
    ArchiveClaim() = default;
    ~ArchiveClaim() { Release(); }
    ArchiveClaim(ArchiveClaim&& other) noexcept : m_slot(other.m_slot) { other.m_slot = nullptr; }
    ArchiveClaim& operator=(ArchiveClaim&& other) noexcept
    {
        if (this != &other) {
            Release();
            m_slot = other.m_slot;
            other.m_slot = nullptr;
        }
        return *this;
    }
    ArchiveClaim(const ArchiveClaim&) = delete;
    ArchiveClaim& operator=(const ArchiveClaim&) = delete;

    [[nodiscard]] bool IsHeld() const { return m_slot != nullptr; }
    explicit operator bool() const { return IsHeld(); }

    void Release()
    {
        if (m_slot) {
            m_slot->m_holder.store(uint32_t(ArchiveHolder::None), std::memory_order_release);
            m_slot = nullptr;
        }
    }

private:
    friend class ArchiveClaimSlot;
    explicit ArchiveClaim(ArchiveClaimSlot* slot) : m_slot(slot) {}

    ArchiveClaimSlot* m_slot = nullptr;
};

inline ArchiveClaim ArchiveClaimSlot::TryClaim(ArchiveHolder holder)
{
    uint32_t expected = uint32_t(ArchiveHolder::None);
    if (holder == ArchiveHolder::None
        || !m_holder.compare_exchange_strong(expected, uint32_t(holder), std::memory_order_acquire,
                                             std::memory_order_relaxed))
        return ArchiveClaim();
    return ArchiveClaim(this);
}

} // namespace hvn
