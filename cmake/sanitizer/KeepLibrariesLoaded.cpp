// Linked into every program of the AddressSanitizer builds (tests and the client they start).
//
// Mesa unloads its DRI driver (with the EGL vendor library) when a display is terminated, and
// SDL's offscreen and X11 video drivers terminate theirs while probing and on closing a window.
// The driver's allocations made through the sanitizer's allocator outlive it, with their only
// references in the unloaded module's data, so LeakSanitizer reports them at exit as leaks of an
// unknown module that no suppression can name. In these builds no library is ever unloaded: a
// definition in the program comes before the C library's for every library that calls dlclose.
extern "C" int dlclose(void* /*handle*/)
{
    return 0;
}
