#pragma once

#include "core/SharedPtr.h"

struct FT_LibraryRec_;

namespace hvn {

// The process-wide FreeType library: initialised once, on first use or when start-up replaces
// it; every outline face is opened on it and keeps it alive. A replaced library is closed once
// its last face is gone.
//
// Main thread only (FreeType libraries are not thread-safe).
class FreeTypeLibrary {
public:
    ~FreeTypeLibrary();
    FreeTypeLibrary(const FreeTypeLibrary&) = delete;
    FreeTypeLibrary& operator=(const FreeTypeLibrary&) = delete;

    // The installed library, made the first time; empty when FreeType cannot be initialised.
    [[nodiscard]] static SharedPtr<FreeTypeLibrary> Shared();
    // Makes a new library and installs it in place of the current one (start-up).
    static SharedPtr<FreeTypeLibrary> Replace();
    // Drops the process's reference (shutdown); faces still open keep theirs.
    static void Release();

    [[nodiscard]] FT_LibraryRec_* Handle() const { return m_library; }

private:
    friend class FreeTypeLibraryAccess;
    FreeTypeLibrary() = default;
    [[nodiscard]] static SharedPtr<FreeTypeLibrary> Create();

    FT_LibraryRec_* m_library = nullptr;
};

} // namespace hvn
