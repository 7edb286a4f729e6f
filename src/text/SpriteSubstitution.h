#pragma once

#include "core/String.h"
#include "core/Vector.h"

#include <cstddef>
#include <cstdint>

namespace hvn {

// One trigger word and the sprite that replaces it.
struct SpriteSubstitutionEntry {
    String word;
    int32_t spriteId = -1;
    int32_t frame = 0;
};

// Replaces trigger words (short punctuation runs such as smileys) in chat and component text by
// sprite tags. Words stay in ascending byte order, so the shorter of two words that begin alike
// is tried first. One per application, owned by the application object.
//
// Main thread only.
class SpriteSubstitution {
public:
    static constexpr size_t kMaxWordLength = 10;

    // Whether a word may be a trigger: 1 to 10 bytes, the first a punctuation byte other than '<'.
    [[nodiscard]] static bool IsValidWord(const char* word, size_t length);
    // Adds the word (or gives an existing one the new sprite) in its sorted place; false for a
    // word that may not be a trigger.
    bool AddWord(const char* word, size_t length, int32_t spriteId, int32_t frame);
    // Removes the word; false when it was not there.
    bool RemoveWord(const char* word, size_t length);
    void Clear();

    // Recomputes the first bytes of the words; called after every change of the entries.
    void RebuildIndex();
    // Writes the input with its trigger words outside tags replaced into out.
    void Apply(String& out, const char* input, size_t length) const;

    [[nodiscard]] const Vector<SpriteSubstitutionEntry>& Entries() const { return m_entries; }
    [[nodiscard]] const String& FirstBytes() const { return m_firstBytes; }
    [[nodiscard]] bool IsEnabled() const { return m_enabled != 0; }
    void SetEnabled(bool enabled) { m_enabled = enabled ? 1 : 0; }

private:
    Vector<SpriteSubstitutionEntry> m_entries;
    String m_firstBytes;
    uint8_t m_enabled = 0;
};

} // namespace hvn
