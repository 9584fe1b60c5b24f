# Compiler settings and helpers shared by every target of the project.

# Codec arithmetic must not depend on the build machine: SSE2 is the baseline,
# nothing newer is enabled globally, and no multiply-add is fused behind our back.
set(VELK_COMMON_FLAGS -O2 -msse2 -mfpmath=sse -ffp-contract=off)
if(VELK_ARCH STREQUAL "i686")
  # Windows only keeps the 32-bit stack 4-byte aligned; let GCC realign where SSE needs it.
  list(APPEND VELK_COMMON_FLAGS -mincoming-stack-boundary=2)
endif()
add_compile_options(${VELK_COMMON_FLAGS})
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)
# One self-contained executable per program: no MinGW runtime DLL beside it.
add_link_options(-static -static-libgcc -static-libstdc++)

set(VELK_WARNINGS -Wall -Wextra -Werror)

# Kernel sources carry their instruction set in their name (foo_sse3.cpp, foo_ssse3.cpp, foo_sse41.cpp,
# foo_avx.cpp, foo_avx2.cpp)
# and only they are compiled for it; callers pick them at run time from the processor feature word.
function(velk_kernel_flags)
  foreach(src ${ARGN})
    if(src MATCHES "_ssse3\\.(c|cpp)$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mssse3")
    elseif(src MATCHES "_sse3\\.(c|cpp)$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-msse3")
    elseif(src MATCHES "_sse41\\.(c|cpp)$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-msse4.1")
    elseif(src MATCHES "_(avx|avx2)\\.(c|cpp)$")
      # Windows keeps the stack 16-byte aligned only: spilled 256-bit values get unaligned moves.
      set(isa -m${CMAKE_MATCH_1})
      if(WIN32)
        set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "${isa};-Wa,-muse-unaligned-vector-move")
      else()
        set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "${isa}")
      endif()
    endif()
  endforeach()
endfunction()

# velk_library(NAME SOURCES... [LIBS libs...]): a static library of our own code.
function(velk_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  velk_kernel_flags(${A_SOURCES})
  target_compile_options(${name} PRIVATE ${VELK_WARNINGS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(A_LIBS)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()
endfunction()

# velk_program(NAME SOURCES... [LIBS libs...] [CONSOLE]): a Windows executable of our own.
function(velk_program name)
  cmake_parse_arguments(A "CONSOLE" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${VELK_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(NOT A_CONSOLE)
    set_target_properties(${name} PROPERTIES WIN32_EXECUTABLE ON)
  endif()
  if(A_LIBS)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
  endif()
endfunction()

# The public test media beside the project, as Wine sees it (drive Z: is the root).
get_filename_component(VELK_TESTMEDIA_DIR "${PROJECT_SOURCE_DIR}/../shared/testmedia" ABSOLUTE)
set(VELK_TESTMEDIA_WINE "Z:${VELK_TESTMEDIA_DIR}")
