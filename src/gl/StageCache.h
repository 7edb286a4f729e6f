#pragma once

#include "gl/ShaderStage.h"
#include "core/SharedPtr.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace hvn {

class String;

// The compiled stages of one kind, found by the FNV-1 hash of their text, so that one text is
// compiled once however many programs use it. Two texts that share a hash get two entries.
// Any thread; every access holds the cache's mutex.
class StageCache {
public:
    struct Result {
        // True for a new stage, which the caller must compile at once.
        bool created = false;
        SharedPtr<ShaderStage> stage;
    };

    // The process-wide caches.
    static StageCache& Vertex();
    static StageCache& Fragment();

    explicit StageCache(ShaderStage::Kind kind);

    // The stage of `text` (whose hash is `key`), or a new one claimed by the caller (state
    // `kCompiling`), which must compile it or mark it unresolved at once. A caller given an
    // existing stage waits for its compile before using it.
    [[nodiscard]] Result GetOrCreate(uint64_t key, const String& text);
    // Removes the entry holding `stage` (a compile that failed), so that the next request for the
    // text compiles afresh; programs holding the stage keep it.
    void Erase(uint64_t key, const ShaderStage* stage);
    // Drops `stage` (the caller's reference) and removes its entry when the cache then holds the
    // last reference, which deletes the GL shader.
    void Release(uint64_t key, SharedPtr<ShaderStage>& stage);
    [[nodiscard]] size_t Size();

private:
    struct Entry {
        uint64_t key = 0;
        SharedPtr<ShaderStage> stage;
        // The text the entry was made for; a stage not compiled yet has not stored it.
        String text;
    };

    ShaderStage::Kind m_kind;
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

}
