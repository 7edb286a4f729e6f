#pragma once
// Two tiers of invariant checks. KILN_ASSERT is checked in debug builds only and costs nothing in
// release builds; KILN_VERIFY is always checked and guards invariants whose failure would corrupt
// data. Both report the failed expression with its file and line through the report hook chain,
// then end the process with abort(), so a death test can catch them.

namespace hvn {

// Reports "file(line): Assertion failed: expression" through the report hook and aborts.
[[noreturn]] void AssertionFailed(const char* expression, const char* file, int line);

} // namespace hvn

#define KILN_VERIFY(expression)                                                                    \
    do {                                                                                           \
        if (!(expression)) [[unlikely]]                                                            \
            ::hvn::AssertionFailed(#expression, __FILE__, __LINE__);                               \
    } while (0)

#define KILN_VERIFY_NOT_REACHED() ::hvn::AssertionFailed("not reached", __FILE__, __LINE__)

#if defined(KILN_DEBUG)
#    define KILN_ASSERT(expression) KILN_VERIFY(expression)
#else
#    define KILN_ASSERT(expression) ((void)sizeof(!(expression)))
#endif
