// Under ThreadSanitizer: Mesa's software rasteriser hands work between its own threads in ways
// the sanitizer cannot follow (it reports a mutex destroyed after a rasteriser thread used it).
// Reports with a frame inside the driver are the driver's; races of this code stay reported.
// The ThreadSanitizer tree links this file into every test program (see cmake/KilnHelpers.cmake),
// so a program that starts drawing on llvmpipe needs nothing of its own.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "race:swrast_dri.so\n";
}
#endif
