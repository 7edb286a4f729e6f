/*
 * Swaps trigger words in a text for sprite tags, leaving tags already in it alone. AddWord and
 * RemoveWord keep the entries sorted and free of duplicates, and RebuildIndex collects their
 * distinct first bytes. Apply walks the input once, uses those bytes to skip the entry search for
 * ordinary characters, and takes the first entry that matches.
 */
#include "text/SpriteSubstitution.h"

#include <cstring>
#include <utility>

namespace hvn {

namespace {

// Byte order, a shorter word before a longer one that begins with it.
int Compare(const String& word, const char* other, size_t length)
{
    const size_t common = word.Length() < length ? word.Length() : length;
    // memcmp must not be given a null pointer even for zero bytes, so an empty common part skips
    // the call.
    const int bytes = common != 0 ? std::memcmp(word.Begin(), other, common) : 0;
    if (bytes != 0)
        return bytes;
    return word.Length() < length ? -1 : (word.Length() > length ? 1 : 0);
}

} // namespace

bool SpriteSubstitution::IsValidWord(const char* word, size_t length)
{
    if (word == nullptr || length == 0 || length > kMaxWordLength)
        return false;
    // Just the first byte is tested, so ":D" passes and "D:" does not. '<' is left out because
    // Apply reads it as the start of a tag and would never match such a word.
    const uint8_t first = uint8_t(word[0]);
    return (first >= 0x21 && first <= 0x2F) || (first >= 0x3A && first <= 0x40 && first != '<')
        || (first >= 0x5B && first <= 0x5F) || (first >= 0x7B && first <= 0x7F);
}

bool SpriteSubstitution::AddWord(const char* word, size_t length, int32_t spriteId, int32_t frame)
{
    if (!IsValidWord(word, length))
        return false;
    size_t at = 0;
    while (at < m_entries.Size() && Compare(m_entries[at].word, word, length) < 0)
        ++at;
    if (at < m_entries.Size() && Compare(m_entries[at].word, word, length) == 0) {
        m_entries[at].spriteId = spriteId;
        m_entries[at].frame = frame;
        return true;
    }
    SpriteSubstitutionEntry& added = m_entries.EmplaceBack();
    added.word.Assign(word, word + length);
    added.spriteId = spriteId;
    added.frame = frame;
    // The new entry starts at the end and is swapped down to its place: adding ":(" to ":)" and
    // ";)" moves it past both to index 0.
    for (size_t i = m_entries.Size() - 1; i > at; --i)
        std::swap(m_entries[i], m_entries[i - 1]);
    RebuildIndex();
    return true;
}

bool SpriteSubstitution::RemoveWord(const char* word, size_t length)
{
    for (size_t i = 0; i < m_entries.Size(); ++i) {
        if (Compare(m_entries[i].word, word, length) != 0)
            continue;
        for (size_t j = i; j + 1 < m_entries.Size(); ++j)
            std::swap(m_entries[j], m_entries[j + 1]);
        m_entries.PopBack();
        RebuildIndex();
        return true;
    }
    return false;
}

void SpriteSubstitution::Clear()
{
    m_entries.Clear();
    RebuildIndex();
}

void SpriteSubstitution::RebuildIndex()
{
    m_firstBytes.Clear();
    for (const SpriteSubstitutionEntry& entry : m_entries) {
        if (entry.word.Length() == 0)
            continue;
        const char first = entry.word.Begin()[0];
        if (std::memchr(m_firstBytes.Begin(), first, m_firstBytes.Length()) == nullptr)
            m_firstBytes.PushBack(first);
    }
}

void SpriteSubstitution::Apply(String& out, const char* input, size_t length) const
{
    if (input == nullptr)
        length = 0;
    if (m_entries.IsEmpty()) {
        out.Assign(input, input + length);
        return;
    }
    // out is emptied before the input is read, so the two must not share storage.
    out.Clear();
    bool inTag = false;
    size_t i = 0;
    while (i < length) {
        const char byte = input[i];
        // A '<' that is not closed carries the rest of the input through unchanged.
        if (inTag) {
            out.PushBack(byte);
            inTag = byte != '>';
            ++i;
            continue;
        }
        if (byte == '<') {
            out.PushBack(byte);
            inTag = true;
            ++i;
            continue;
        }
        bool replaced = false;
        if (std::memchr(m_firstBytes.Begin(), byte, m_firstBytes.Length()) != nullptr) {
            // The first match in sorted order wins: with ":)" and ":))" both present, the input
            // ":))" becomes the tag for ":)" followed by ")".
            for (const SpriteSubstitutionEntry& entry : m_entries) {
                const size_t n = entry.word.Length();
                if (n == 0 || length - i < n || std::memcmp(input + i, entry.word.Begin(), n) != 0)
                    continue;
                if (entry.frame < 1)
                    out.AppendFormat("<sprite=%d>", entry.spriteId);
                else
                    out.AppendFormat("<sprite=%d,%d>", entry.spriteId, entry.frame);
                i += n;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out.PushBack(byte);
            ++i;
        }
    }
}

} // namespace hvn
