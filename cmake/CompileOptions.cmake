# The one place where compile options live. Every target made through KilnHelpers links
# kiln_options and so gets the same warnings, defines and sanitizer flags.
add_library(kiln_options INTERFACE)

target_compile_options(kiln_options INTERFACE
  # A local that hides another local is a bug waiting; clang has no such narrow switch. (The
  # order of the flags is kept as it was so that compiler-cache entries stay valid.)
  -Wall -Wextra $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wno-unused-parameter
  # Unused parameters are common in virtual overrides whose body is empty by design.
  $<$<BOOL:${KILN_WERROR}>:-Werror>
)
target_include_directories(kiln_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(kiln_options INTERFACE
  $<$<CONFIG:Debug>:KILN_DEBUG=1>
)

if(KILN_SANITIZE)
  # A sanitizer report must fail the test run, so nothing is allowed to recover.
  set(KILN_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # A target with KILN_UNINSTRUMENTED set (the benchmarks, which this tree only builds to show that
  # they compile and link) is compiled without the checks, a quarter less compile time; it still
  # links with the sanitizers' runtime, which the libraries' instrumented code calls.
  target_compile_options(kiln_options INTERFACE
    "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:KILN_UNINSTRUMENTED>>>:${KILN_SAN_FLAGS}>")
  target_link_options(kiln_options INTERFACE ${KILN_SAN_FLAGS})
  target_compile_definitions(kiln_options INTERFACE KILN_ASAN=1)
  # GCC announces the sanitizer it compiles with; clang 14 does not, so the tree says it for clang.
  # The tests pause leak checking around the GL driver's own allocations under this macro.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_definitions(kiln_options INTERFACE
      "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:KILN_UNINSTRUMENTED>>>:__SANITIZE_ADDRESS__=1>")
  endif()
endif()

if(KILN_FUZZ)
  # Coverage hooks for libFuzzer in every library; the fuzz programs add the fuzzer's main.
  set(KILN_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(kiln_options INTERFACE ${KILN_FUZZ_FLAGS})
  target_link_options(kiln_options INTERFACE -fsanitize=address,undefined)
  target_compile_definitions(kiln_options INTERFACE KILN_ASAN=1 KILN_FUZZ=1)
endif()

if(KILN_TSAN)
  set(KILN_TSAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  target_compile_options(kiln_options INTERFACE ${KILN_TSAN_FLAGS})
  target_link_options(kiln_options INTERFACE ${KILN_TSAN_FLAGS})
  target_compile_definitions(kiln_options INTERFACE KILN_TSAN=1)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_definitions(kiln_options INTERFACE __SANITIZE_THREAD__=1)
  endif()
endif()

# lld links the large sanitizer programs several times faster than the default linker, and the
# test trees link about a hundred programs.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld KILN_HAVE_LLD)
if(KILN_HAVE_LLD)
  target_link_options(kiln_options INTERFACE -fuse-ld=lld)
endif()

# The sanitizer trees link a few hundred programs, each with every library's debug information:
# uncompressed that is some twenty gigabytes, more than a small build machine's disk. The programs
# store their debug sections compressed (the sanitizers' symbolizers read them so), and the
# benchmarks, which these trees only build to show that they still compile, keep none.
set(KILN_BENCH_LINK_OPTIONS)
if(KILN_HAVE_LLD AND (KILN_SANITIZE OR KILN_TSAN OR KILN_FUZZ))
  check_linker_flag(CXX "-fuse-ld=lld;-Wl,--compress-debug-sections=zlib" KILN_HAVE_COMPRESSED_DEBUG)
  if(KILN_HAVE_COMPRESSED_DEBUG)
    target_link_options(kiln_options INTERFACE -Wl,--compress-debug-sections=zlib)
  endif()
  set(KILN_BENCH_LINK_OPTIONS -Wl,--strip-debug)
endif()

# In the sanitizer trees the test programs (and, in the AddressSanitizer tree, the benchmarks,
# which are only built there to show that they still compile) are compiled without optimisation:
# the optimiser costs about half their compile time, and what they run fast is the libraries'
# code, which keeps the tree's flags. Every sanitizer flag still applies (the benchmarks' own
# code excepted, see KILN_UNINSTRUMENTED above).
if(KILN_SANITIZE OR KILN_TSAN)
  set(KILN_LEAF_COMPILE_OPTIONS -O0)
else()
  set(KILN_LEAF_COMPILE_OPTIONS)
endif()

# There, when asked (KILN_BENCH_SHARED_RATIO_HEADER), the benchmarks that include BenchRatio.h share
# it precompiled (see kiln_bench_shared_ratio_header), with clang, whose precompiled headers are
# small and quick to read. The precompiled header names the checkout's absolute paths, so the
# compiler cache serves its objects only to the same checkout: scripts/test.sh asks for it only
# when no cache is in use.
if(KILN_BENCH_SHARED_RATIO_HEADER AND (KILN_SANITIZE OR KILN_TSAN OR KILN_FUZZ)
   AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(KILN_BENCH_RATIO_HEADER_PRECOMPILED ON)
else()
  set(KILN_BENCH_RATIO_HEADER_PRECOMPILED OFF)
endif()

# Nor do those benchmarks carry debug information: it is stripped at their link anyway, and
# writing it costs a good part of their compile time.
if(KILN_SANITIZE OR KILN_TSAN OR KILN_FUZZ)
  set(KILN_BENCH_COMPILE_OPTIONS -g0)
else()
  set(KILN_BENCH_COMPILE_OPTIONS)
endif()

# The program exports its own symbols (pthread_create, the allocation functions) so that
# shared libraries resolve them to ours and so that call stacks can name our functions.
target_link_options(kiln_options INTERFACE -rdynamic)
