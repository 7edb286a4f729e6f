#pragma once

#include "core/String.h"
#include "core/Vector.h"
#include "shaders/ShaderFileTable.h"

#include <cstddef>

namespace hvn {

struct DeviceCapabilities;

// Turns a library file index into the file's text with every #include replaced, recursively, by
// the text of the named file (names are paths from the library root). Each file is decoded,
// inflated and expanded once; the texts handed out stay valid for the resolver's life.
// Not locked: one thread only, the one that creates programs.
class ShaderIncludeResolver {
public:
    // The resolver over the library built into the program, alive until the process ends.
    [[nodiscard]] static ShaderIncludeResolver& Instance();

    explicit ShaderIncludeResolver(ShaderFileTable table);

    ShaderIncludeResolver(const ShaderIncludeResolver&) = delete;
    ShaderIncludeResolver& operator=(const ShaderIncludeResolver&) = delete;

    // The stored base64 name of a file; an index past the table gives file 0's name.
    [[nodiscard]] const char* GetFileName(size_t index) const;

    // The fully expanded text of a file; "" for an index past the table or a file that cannot be
    // decoded. Never fails.
    [[nodiscard]] const char* Expand(size_t index);

    // The GLSL header for the file's stage followed by its expanded text, for names ending in
    // ".fs" or ".vs"; "" otherwise.
    [[nodiscard]] String GetStageSource(size_t index, const DeviceCapabilities& capabilities);

    [[nodiscard]] size_t FileCount() const { return m_table.count; }

private:
    [[nodiscard]] String DecodeName(size_t index) const;
    // The index of the first file with this name, or FileCount() when there is none or when that
    // file is being expanded right now (an include cycle).
    [[nodiscard]] size_t FindFile(const char* first, const char* last) const;
    void Build(size_t index);

    ShaderFileTable m_table;
    Vector<String> m_cache;
    // Decoded file names, filled on the first include lookup.
    mutable Vector<String> m_names;
    Vector<bool> m_expanding;
};

}
