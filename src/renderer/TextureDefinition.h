#pragma once

#include "core/Vector.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace hvn {

// One texture definition: its id, size, two texture modes and two flags. The member defaults are
// what an entry holds until its file decodes.
struct TextureDefinition {
    uint8_t valid = 0;
    // Position in the table.
    int32_t index = 0;
    int32_t id = -1;
    int32_t width = 64;
    int32_t height = 64;
    uint8_t modeA = 2;
    uint8_t modeB = 1;
    uint8_t flagA = 0;
    uint8_t flagB = 0;

    // Decodes one file: a stream of one-byte opcodes up to opcode 0. An opcode outside 0 .. 7,
    // or a file that ends before opcode 0, leaves the definition not valid (fields read up to
    // there stay). Answers whether it is valid.
    static bool Decode(TextureDefinition& definition, std::span<const uint8_t> bytes);
};

// The process-wide texture definitions by file id; the count is non-zero exactly when loaded.
// Written by the renderer's load stage and read by texture code afterwards; main thread.
class TextureDefinitionTable {
public:
    // The one table of the process.
    [[nodiscard]] static TextureDefinitionTable& Instance();

    [[nodiscard]] size_t Count() const { return m_entries.Size(); }
    [[nodiscard]] bool IsLoaded() const { return Count() != 0; }
    // Null for an id outside the table.
    [[nodiscard]] const TextureDefinition* Find(int32_t index) const;

    // For the loader: count entries at their defaults (0 frees the table).
    void Reset(size_t count);
    [[nodiscard]] TextureDefinition& At(size_t index) { return m_entries[index]; }

private:
    Vector<TextureDefinition> m_entries;
};

} // namespace hvn
