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

    // FreeType's own initialiser or one of its shape (FT_Init_FreeType: non-zero is a failure).
    using InitFunction = int (*)(FT_LibraryRec_** library);

    // The installed holder, made the first time; empty when none was installed and FreeType
    // cannot be initialised. A holder whose initialisation failed has no handle.
    [[nodiscard]] static SharedPtr<FreeTypeLibrary> Shared();
    // Installs a new holder in place of the current one, then initialises its library with
    // `init` (FreeType's own when null). Start-up. Empty when the initialisation failed: the new
    // holder stays installed without a handle, so that nothing opens faces on a library that
    // does not exist.
    static SharedPtr<FreeTypeLibrary> Replace(InitFunction init = nullptr);
    // Drops the process's reference (shutdown); faces still open keep theirs.
    static void Release();

    [[nodiscard]] FT_LibraryRec_* Handle() const { return m_library; }

private:
    friend class FreeTypeLibraryAccess;
    FreeTypeLibrary() = default;
    [[nodiscard]] static SharedPtr<FreeTypeLibrary> Create();
    // Initialises the holder's library; false (reported) when `init` fails.
    [[nodiscard]] bool Initialise(InitFunction init);

    FT_LibraryRec_* m_library = nullptr;
};

} // namespace hvn
