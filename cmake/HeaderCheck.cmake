# Every header under src/ compiles on its own: each is compiled in a translation unit that
# includes it twice and nothing else, so a header that leans on an earlier include or lacks
# #pragma once fails the build. Target: kiln_header_check (part of the default build).

add_custom_target(kiln_header_check ALL)

# kiln_header_check_folder(<folder> <links>...)
# Called by kiln_library from the folder's own directory, where its imported targets are
# visible. The units of one folder see exactly what its library sees (its public and private
# links), no more.
function(kiln_header_check_folder folder)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src
       ${PROJECT_SOURCE_DIR}/src/${folder}/*.h)
  if(NOT headers)
    return()
  endif()
  set(sources)
  foreach(header ${headers})
    string(REGEX REPLACE "[/.]" "_" stem ${header})
    set(unit ${PROJECT_BINARY_DIR}/header-check/${stem}.cpp)
    # Written only when the text changes, so a new configure rebuilds nothing.
    file(CONFIGURE OUTPUT ${unit} CONTENT "#include \"${header}\"\n#include \"${header}\"\n" @ONLY)
    list(APPEND sources ${unit})
  endforeach()
  string(REPLACE "/" "_" name ${folder})
  add_library(kiln_header_check_${name} OBJECT ${sources})
  target_link_libraries(kiln_header_check_${name} PRIVATE kiln_options ${ARGN})
  # Only whether the header compiles matters, not the code: no optimiser, no debug information.
  target_compile_options(kiln_header_check_${name} PRIVATE -O0 -g0)
  add_dependencies(kiln_header_check kiln_header_check_${name})
endfunction()
