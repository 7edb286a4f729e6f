#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace hvn {

// The last value sent to each uniform location of one program, so that an unchanged value costs
// no GL call. An entry holds 16 words; a longer value continues at location + 1, + 2 ... A word
// never sent counts as different from every value. Guarded by its own mutex when thread-safe
// (the program says so at link time); otherwise used by one thread.
class UniformCache {
public:
    static constexpr int32_t kEntryWords = 16;

    struct Entry {
        int32_t location = 0;
        // Bit w set: word w holds a value that was sent.
        uint16_t sentWords = 0;
        alignas(16) std::array<uint32_t, kEntryWords> words {};
    };

    // Stores `count` words from `data` at `location` on; answers whether any word differed
    // from what was sent (or was never sent). A count of 0 answers false and creates nothing.
    [[nodiscard]] bool Set(int32_t location, int32_t count, const void* data);
    // The entry of `location`, created (nothing sent) when missing. Caller holds the lock when
    // the cache is thread-safe.
    Entry& Find(int32_t location);
    void Clear();

    void SetThreadSafe(bool threadSafe) { m_threadSafe = threadSafe; }
    [[nodiscard]] bool IsThreadSafe() const { return m_threadSafe; }
    std::mutex& Mutex() { return m_mutex; }
    [[nodiscard]] size_t EntryCount() const { return m_entries.size(); }

private:
    std::vector<Entry> m_entries;
    std::mutex m_mutex;
    bool m_threadSafe = false;
};

}
