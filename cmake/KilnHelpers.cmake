# Tests that need an X server run under a private Xvfb (cmake/run-under-xvfb.sh), each under its
# own: the server picks a free display number itself, so these tests run side by side like any
# other. The server is told not to reset when its last client leaves: a test that opens a second
# display connection right after closing its first could otherwise arrive while the server resets
# and be refused.
find_program(KILN_XVFB Xvfb)
find_program(KILN_XAUTH xauth)

# In the AddressSanitizer tree every test program runs through cmake/sanitizer/run-test.sh, which
# reports a run whose only failure is a crash of LeakSanitizer's own exit scan as skipped (exit 77).
if(KILN_SANITIZE)
  set(KILN_TEST_RUNNER ${PROJECT_SOURCE_DIR}/cmake/sanitizer/run-test.sh)
else()
  set(KILN_TEST_RUNNER)
endif()
set(KILN_TEST_SKIP_CODE 77)
if(KILN_XVFB AND KILN_XAUTH)
  set(KILN_XVFB_COMMAND ${PROJECT_SOURCE_DIR}/cmake/run-under-xvfb.sh -s "-noreset -screen 0 1280x1024x24")
endif()

# kiln_batch_sources(<target>)
# Compiles the target's C++ (and C) files in batches of eight, in the order of its sources, once
# the whole tree is configured: files marked SKIP_UNITY_BUILD_INCLUSION, or given options,
# definitions or include folders of their own, compile alone, as with CMake's own unity builds
# (and whenever they are so marked, also after this call). Each batch file includes its files by
# paths relative to itself, not absolute ones as CMake's would: a batch, its line markers and
# __FILE__ are then alike in every checkout whose build tree lies at the same place in it, and the
# compiler cache serves a fresh clone in another folder.
function(kiln_batch_sources target)
  get_property(deferred TARGET ${target} PROPERTY KILN_BATCHED)
  if(NOT deferred)
    set_property(TARGET ${target} PROPERTY KILN_BATCHED ON)
    # A deferred call's arguments are read when it runs, so the name goes in as text.
    cmake_language(EVAL CODE
                   "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL kiln_write_source_batches [[${target}]])")
  endif()
endfunction()

# kiln_write_source_batches(<target>): the deferred half of kiln_batch_sources.
function(kiln_write_source_batches target)
  set(batch_size 8)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(batch_dir ${binary_dir}/${target}_batches)
  set(kept)
  set(batches)
  foreach(language cxx c)
    set(${language}_files)
  endforeach()
  foreach(source IN LISTS sources)
    if(source MATCHES "\\$<")
      list(APPEND kept ${source})
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(GET path EXTENSION LAST_ONLY extension)
    if(extension MATCHES "^\\.(cpp|cc|cxx)$")
      set(language cxx)
    elseif(extension STREQUAL ".c")
      set(language c)
    else()
      list(APPEND kept ${path})
      continue()
    endif()
    set(alone OFF)
    foreach(property SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY COMPILE_OPTIONS COMPILE_DEFINITIONS
                     COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${property})
      if(value)
        set(alone ON)
      endif()
    endforeach()
    if(alone)
      list(APPEND kept ${path})
    else()
      list(APPEND ${language}_files ${path})
    endif()
  endforeach()
  foreach(language cxx c)
    set(index 0)
    set(content)
    set(count 0)
    list(LENGTH ${language}_files total)
    set(seen 0)
    set(generated)
    foreach(path IN LISTS ${language}_files)
      file(RELATIVE_PATH relative ${batch_dir} ${path})
      string(APPEND content "#include \"${relative}\"\n")
      # A file made at build time stays among the target's sources, not compiled on its own,
      # so that the command making it still runs before the target's compiles.
      get_source_file_property(is_generated ${path} TARGET_DIRECTORY ${target} GENERATED)
      if(is_generated)
        list(APPEND generated ${path})
        list(APPEND kept ${path})
        set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
      endif()
      math(EXPR count "${count} + 1")
      math(EXPR seen "${seen} + 1")
      if(count EQUAL batch_size OR seen EQUAL total)
        # Written only when its text changes, so that a new configure rebuilds nothing.
        set(batch ${batch_dir}/batch_${index}.${language})
        file(CONFIGURE OUTPUT ${batch} CONTENT "${content}" @ONLY)
        # A batch holding a file made at build time compiles once that file is made.
        if(generated)
          set_source_files_properties(${batch} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS "${generated}")
        endif()
        list(APPEND batches ${batch})
        math(EXPR index "${index} + 1")
        set(content)
        set(generated)
        set(count 0)
      endif()
    endforeach()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batches})
endfunction()

# kiln_unity_batches(<target> <sources>...)
# Compiles the target's sources in batches of eight: most of a file's compile time goes to the
# headers and templates the files of a folder share, so a batch costs far less than its files
# compiled one by one. Names in a folder's anonymous namespaces (and its static functions) must
# therefore differ from file to file. A file that includes the system's own GL, EGL or X11
# headers (SDL's window-system header brings X11's, and so does gl/EglObjects.h) compiles alone:
# GLEW's header must come before GL's, and X11's macros would leak into the files after it.
function(kiln_unity_batches target)
  kiln_batch_sources(${target})
  set(alone_sources)
  foreach(source IN LISTS ARGN)
    file(STRINGS ${source} alone_includes
         REGEX "^#[ ]*include (<(GL/gl\\.h|GL/glext\\.h|EGL/|X11/|SDL2/SDL_syswm\\.h|SDL_syswm\\.h)|\"gl/EglObjects\\.h\")")
    if(alone_includes)
      list(APPEND alone_sources ${source})
    endif()
  endforeach()
  if(alone_sources)
    set_source_files_properties(${alone_sources} TARGET_DIRECTORY ${target}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  # A type of a file's anonymous namespace used in a member of another type, which GCC questions
  # once the file is included into a batch.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# kiln_library(<folder> [UNITY] [PUBLIC_LINKS <targets>...] [LINKS <targets>...])
# One static library per folder under src/: every .cpp below src/<folder>/ except Main.cpp.
# UNITY compiles the folder's files in batches (see kiln_unity_batches).
function(kiln_library folder)
  cmake_parse_arguments(ARG "UNITY" "" "LINKS;PUBLIC_LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/src/${folder}/*.c)
  list(FILTER sources EXCLUDE REGEX "/Main\\.cpp$")
  string(REPLACE "/" "_" name ${folder})
  add_library(kiln_${name} STATIC ${sources})
  target_link_libraries(kiln_${name} PUBLIC kiln_options ${ARG_PUBLIC_LINKS} PRIVATE ${ARG_LINKS})
  if(ARG_UNITY)
    kiln_unity_batches(kiln_${name} ${sources})
  endif()
  if(TARGET kiln_header_check)
    kiln_header_check_folder(${folder} kiln_${name} ${ARG_LINKS})
  endif()
  set_property(GLOBAL APPEND PROPERTY KILN_ALL_LIBRARIES kiln_${name})
  # The ThreadSanitizer tree builds only the test programs marked TSAN and what they link.
  if(KILN_TSAN)
    set_target_properties(kiln_${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()

# kiln_keep_libraries_loaded(<target>)
# In AddressSanitizer builds the program never unloads a library, so that leak reports at exit
# can name the library an allocation came from (see cmake/sanitizer/KeepLibrariesLoaded.cpp).
function(kiln_keep_libraries_loaded target)
  if(KILN_SANITIZE)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizer/KeepLibrariesLoaded.cpp)
  endif()
endfunction()

# kiln_test_sources_alone(<test target> <files>...)
# Compiles <files> of a test program built in batches one by one, outside the batches: files that
# include the system's GL, EGL or X11 headers, also when a folder adds them to its program after
# kiln_tests (shared support from another test folder).
function(kiln_test_sources_alone target)
  if(ARGN)
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# kiln_tree_paths(<target>)
# Compiles tests/support/TreePaths.cpp into <target>, the only file of a test program that is told
# where the source and build trees are (hvn::test::SourceDir, BinaryDir). Every other object of the
# program is then alike in every checkout, and the compiler cache serves a fresh clone in another
# folder. A file with its own definitions stays out of the unity batches, which is meant here.
function(kiln_tree_paths target)
  get_property(has_tree_paths TARGET ${target} PROPERTY KILN_TREE_PATHS)
  if(has_tree_paths)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY KILN_TREE_PATHS ON)
  set(tree_paths ${PROJECT_SOURCE_DIR}/tests/support/TreePaths.cpp)
  target_sources(${target} PRIVATE ${tree_paths})
  set_source_files_properties(${tree_paths} TARGET_DIRECTORY ${target} PROPERTIES
                              COMPILE_DEFINITIONS "KILN_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\";KILN_BINARY_DIR=\"${PROJECT_BINARY_DIR}\""
                              SKIP_UNITY_BUILD_INCLUSION ON)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endfunction()

# kiln_tree_path_definition(<variable> <macro>=<path>)
# Sets <variable> to the definition <macro>=<value> that gives <path> to the code as a C string:
# a path under the build or the source tree (or a program's $<TARGET_FILE:...>, which lies in the
# build tree) is given relative to its tree and completed at run time (hvn::test::BinaryPath,
# SourcePath), so the objects stay alike in every checkout; any other path is given as it is. The
# program must compile tests/support/TreePaths.cpp (see kiln_tree_paths), and a file using the
# macro includes support/TreePaths.h.
function(kiln_tree_path_definition variable definition)
  string(FIND "${definition}" "=" equals)
  string(SUBSTRING "${definition}" 0 ${equals} macro)
  math(EXPR start "${equals} + 1")
  string(SUBSTRING "${definition}" ${start} -1 path)
  if(path MATCHES "^\\$<TARGET_FILE:")
    set(value "::hvn::test::BinaryPath(\"$<PATH:RELATIVE_PATH,${path},${PROJECT_BINARY_DIR}>\")")
  else()
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE in_binary_tree)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE in_source_tree)
    if(in_binary_tree)
      file(RELATIVE_PATH relative ${PROJECT_BINARY_DIR} ${path})
      set(value "::hvn::test::BinaryPath(\"${relative}\")")
    elseif(in_source_tree)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
      set(value "::hvn::test::SourcePath(\"${relative}\")")
    else()
      set(value "\"${path}\"")
    endif()
  endif()
  set(${variable} "${macro}=${value}" PARENT_SCOPE)
endfunction()

# kiln_tree_path_definitions(<target> <macro>=<path>...)
# Gives each <path> to all of <target>'s code as the macro <macro> (see kiln_tree_path_definition),
# and compiles tests/support/TreePaths.cpp into <target>.
function(kiln_tree_path_definitions target)
  kiln_tree_paths(${target})
  foreach(definition IN LISTS ARGN)
    kiln_tree_path_definition(definition "${definition}")
    target_compile_definitions(${target} PRIVATE "${definition}")
  endforeach()
endfunction()

# kiln_tests(<folder> [LINKS <targets>...] [TSAN] [UNITY])
# One GoogleTest program per folder under tests/, registered with CTest test by test.
# TSAN marks a program that also runs in the ThreadSanitizer tree; only those are built there.
function(kiln_tests folder)
  cmake_parse_arguments(ARG "TSAN;UNITY" "" "LINKS;SOURCES" ${ARGN})
  if(KILN_TSAN AND NOT ARG_TSAN)
    return()
  endif()
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "_" name ${folder})
  # Under ThreadSanitizer every program carries the suppression of the software rasteriser's own
  # thread hand-offs, whether or not it draws today.
  if(KILN_TSAN)
    list(APPEND sources ${PROJECT_SOURCE_DIR}/tests/support/DriverRaceSuppression.cpp)
  endif()
  add_executable(kiln_${name}_tests ${sources})
  kiln_keep_libraries_loaded(kiln_${name}_tests)
  target_link_libraries(kiln_${name}_tests PRIVATE kiln_options ${ARG_LINKS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(kiln_${name}_tests PRIVATE ${KILN_LEAF_COMPILE_OPTIONS})
  # A program marked UNITY compiles its test files in batches of eight: most of a test file's
  # compile time goes to the headers and templates every file of a folder shares, so a batch costs
  # about a third of its files compiled one by one. Names in such a folder's anonymous namespaces
  # must therefore differ from file to file. A file that includes the system's own GL, EGL or X11
  # headers (SDL's window-system header brings X11's) compiles alone: GLEW's header must come before
  # GL's, and X11's macros would leak.
  if(ARG_UNITY)
    kiln_batch_sources(kiln_${name}_tests)
    set(alone_sources)
    foreach(source IN LISTS sources)
      file(STRINGS ${source} alone_includes REGEX "^#[ ]*include <(GL/gl\\.h|GL/glext\\.h|EGL/|X11/|SDL2/SDL_syswm\\.h|SDL_syswm\\.h)")
      if(alone_includes)
        list(APPEND alone_sources ${source})
      endif()
    endforeach()
    kiln_test_sources_alone(kiln_${name}_tests ${alone_sources})
    # A fixture type of a test file's anonymous namespace is a base of its tests, which GCC
    # questions once the file is included into a batch.
    target_compile_options(kiln_${name}_tests PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  # The program learns where the checkout lives from its one tree paths file only.
  kiln_tree_paths(kiln_${name}_tests)
  # Shared test support (stand-in process runner and the like) lives under tests/support/.
  target_include_directories(kiln_${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # Only programs marked TSAN are built in the ThreadSanitizer tree, so every test found there
  # is meant to run there; the label is the folder.
  if(KILN_TEST_RUNNER)
    set_target_properties(kiln_${name}_tests PROPERTIES CROSSCOMPILING_EMULATOR ${KILN_TEST_RUNNER})
  endif()
  gtest_discover_tests(kiln_${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS ${folder} TIMEOUT 300 SKIP_RETURN_CODE ${KILN_TEST_SKIP_CODE})
endfunction()

# kiln_named_tests_skip_code()
# Gives the tests the calling folder added by name (add_test) the skip code the discovered tests
# have; called at the end of the folder's CMakeLists.txt.
function(kiln_named_tests_skip_code)
  get_property(named_tests DIRECTORY PROPERTY TESTS)
  if(named_tests)
    set_tests_properties(${named_tests} PROPERTIES SKIP_RETURN_CODE ${KILN_TEST_SKIP_CODE})
  endif()
endfunction()

# kiln_bench(<name> SOURCES <files>... LINKS <targets>...)
function(kiln_bench name)
  cmake_parse_arguments(ARG "" "" "LINKS;SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Outside the release tree a benchmark is only built, never run: no sanitizer checks in its own
  # code (see CompileOptions.cmake).
  set_target_properties(${name} PROPERTIES KILN_UNINSTRUMENTED ON)
  target_link_libraries(${name} PRIVATE kiln_options ${ARG_LINKS} benchmark::benchmark)
  target_compile_options(${name} PRIVATE ${KILN_LEAF_COMPILE_OPTIONS} ${KILN_BENCH_COMPILE_OPTIONS})
  target_link_options(${name} PRIVATE ${KILN_BENCH_LINK_OPTIONS})
  # Only a benchmark that names the source tree (itself or through the tests' support headers)
  # is given its path: the others' objects are then alike in every checkout, and the compiler
  # cache serves them to a fresh clone in another folder. A new use elsewhere fails to compile.
  # support/TreePaths.h alone names no tree: it completes paths at run time.
  set(names_source_tree OFF)
  set(finds_tree_paths OFF)
  set(includes_ratio OFF)
  foreach(source IN LISTS ARG_SOURCES)
    file(STRINGS ${source} ratio_uses REGEX "^#[ ]*include \"BenchRatio\\.h\"")
    if(ratio_uses)
      set(includes_ratio ON)
    endif()
    file(STRINGS ${source} source_tree_uses REGEX "KILN_SOURCE_DIR|#[ ]*include \"support/")
    set(tree_paths_uses ${source_tree_uses})
    list(FILTER source_tree_uses EXCLUDE REGEX "^#[ ]*include \"support/TreePaths\\.h\"")
    if(source_tree_uses)
      set(names_source_tree ON)
    elseif(tree_paths_uses)
      set(finds_tree_paths ON)
    endif()
  endforeach()
  if(finds_tree_paths)
    kiln_tree_paths(${name})
  endif()
  if(names_source_tree)
    target_compile_definitions(${name} PRIVATE KILN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    kiln_tree_paths(${name})
  endif()
  if(includes_ratio AND KILN_BENCH_RATIO_HEADER_PRECOMPILED)
    kiln_bench_shared_ratio_header(${name})
  endif()
endfunction()

# kiln_bench_shared_ratio_header(<benchmark>)
# Where the benchmarks are only compiled (see KILN_BENCH_RATIO_HEADER_PRECOMPILED), one that includes
# BenchRatio.h reads it precompiled, once for all of them: it brings Google Benchmark's header and
# the standard headers that header needs, most of such a file's compile time. Only a program whose
# file includes it anyway is given it (it then merely comes first).
function(kiln_bench_shared_ratio_header name)
  if(NOT TARGET kiln_bench_ratio_header)
    # A precompiled header's own warnings are not reported, so the header is also compiled as any
    # file includes it (the header check of bench/).
    set(folder ${PROJECT_BINARY_DIR}/bench-ratio-header)
    file(RELATIVE_PATH header ${folder} ${PROJECT_SOURCE_DIR}/bench/BenchRatio.h)
    file(CONFIGURE OUTPUT ${folder}/Precompiled.cpp CONTENT "// Makes the precompiled BenchRatio.h.\n" @ONLY)
    file(CONFIGURE OUTPUT ${folder}/Alone.cpp CONTENT "#include \"${header}\"\n#include \"${header}\"\n" @ONLY)
    add_library(kiln_bench_ratio_header OBJECT ${folder}/Precompiled.cpp ${folder}/Alone.cpp)
    set_source_files_properties(${folder}/Alone.cpp PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    # The same options as every benchmark's, as a shared precompiled header needs.
    set_target_properties(kiln_bench_ratio_header PROPERTIES KILN_UNINSTRUMENTED ON)
    target_link_libraries(kiln_bench_ratio_header PRIVATE kiln_options benchmark::benchmark)
    target_compile_options(kiln_bench_ratio_header PRIVATE ${KILN_LEAF_COMPILE_OPTIONS} ${KILN_BENCH_COMPILE_OPTIONS})
    target_precompile_headers(kiln_bench_ratio_header PRIVATE ${PROJECT_SOURCE_DIR}/bench/BenchRatio.h)
    kiln_precompiled_header_launcher(kiln_bench_ratio_header)
  endif()
  target_precompile_headers(${name} REUSE_FROM kiln_bench_ratio_header)
  kiln_precompiled_header_launcher(${name})
endfunction()

# kiln_precompiled_header_launcher(<target>)
# The compiler cache makes and serves precompiled headers, and objects compiled with one, only when
# told that a header's time macros and definitions may be taken as they are.
function(kiln_precompiled_header_launcher target)
  if(CCACHE_PROGRAM)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
                          "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CCACHE_PROGRAM}")
  endif()
endfunction()

# kiln_test_fixture(<test target> <name> DIR <folder> OUTPUT <file in folder> COMMAND <args>...
#                   DEPENDS <files>... COMMENT <text> DEFINE <macro>)
# Builds a fixture folder at build time with an independent tool before <test target> is built,
# and passes the folder to the tests as the macro <DEFINE> (see kiln_tree_path_definitions).
function(kiln_test_fixture target name)
  cmake_parse_arguments(ARG "" "DIR;OUTPUT;COMMENT;DEFINE" "COMMAND;DEPENDS" ${ARGN})
  add_custom_command(OUTPUT ${ARG_DIR}/${ARG_OUTPUT}
                     COMMAND ${ARG_COMMAND}
                     DEPENDS ${ARG_DEPENDS}
                     COMMENT "${ARG_COMMENT}"
                     VERBATIM)
  add_custom_target(${name} DEPENDS ${ARG_DIR}/${ARG_OUTPUT})
  add_dependencies(${target} ${name})
  kiln_tree_path_definitions(${target} ${ARG_DEFINE}=${ARG_DIR})
endfunction()
