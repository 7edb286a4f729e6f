#include "text/FreeTypeLibrary.h"

#include "core/HeapShared.h"
#include "core/ReportHook.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace hvn {

namespace {
SharedPtr<FreeTypeLibrary> g_library;
} // namespace

// Lets the shared-object maker reach the private constructor.
class FreeTypeLibraryAccess : public FreeTypeLibrary {
public:
    FreeTypeLibraryAccess() = default;
};

FreeTypeLibrary::~FreeTypeLibrary()
{
    if (m_library != nullptr)
        FT_Done_FreeType(m_library);
}

SharedPtr<FreeTypeLibrary> FreeTypeLibrary::Create()
{
    SharedPtr<FreeTypeLibraryAccess> made = MakeHeapShared<FreeTypeLibraryAccess>();
    if (!made)
        return SharedPtr<FreeTypeLibrary>();
    FT_Library handle = nullptr;
    if (FT_Init_FreeType(&handle) != 0) {
        Report(nullptr, __FILE__, __LINE__, "Kiln: FreeType cannot be initialised; outline fonts have no glyphs");
        return SharedPtr<FreeTypeLibrary>();
    }
    made->m_library = handle;
    return made;
}

SharedPtr<FreeTypeLibrary> FreeTypeLibrary::Shared()
{
    if (!g_library)
        g_library = Create();
    return g_library;
}

SharedPtr<FreeTypeLibrary> FreeTypeLibrary::Replace()
{
    g_library = Create();
    return g_library;
}

void FreeTypeLibrary::Release()
{
    g_library = SharedPtr<FreeTypeLibrary>();
}

} // namespace hvn
