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
    if (!made || !made->Initialise(nullptr))
        return SharedPtr<FreeTypeLibrary>();
    return made;
}

bool FreeTypeLibrary::Initialise(InitFunction init)
{
    FT_Library handle = nullptr;
    const InitFunction run = init != nullptr ? init : &FT_Init_FreeType;
    if (run(&handle) != 0 || handle == nullptr) {
        Report(nullptr, __FILE__, __LINE__, "Kiln: FreeType cannot be initialised; outline fonts have no glyphs");
        return false;
    }
    m_library = handle;
    return true;
}

SharedPtr<FreeTypeLibrary> FreeTypeLibrary::Shared()
{
    if (!g_library)
        g_library = Create();
    return g_library;
}

SharedPtr<FreeTypeLibrary> FreeTypeLibrary::Replace(InitFunction init)
{
    // The holder is installed before its library is initialised: a failed initialisation leaves
    // it in place, without a handle, instead of the library it replaced.
    SharedPtr<FreeTypeLibraryAccess> made = MakeHeapShared<FreeTypeLibraryAccess>();
    g_library = made;
    if (!made || !made->Initialise(init))
        return SharedPtr<FreeTypeLibrary>();
    return g_library;
}

void FreeTypeLibrary::Release()
{
    g_library = SharedPtr<FreeTypeLibrary>();
}

} // namespace hvn
