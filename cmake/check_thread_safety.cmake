# Checks the thread-safety annotations (module/thread_safety.h) of the annotated sources with
# Clang's analysis, one syntax-only compile per file:
#   cmake -DSOURCE_DIR=<root> -DCLANGXX=<clang++> [-DINCLUDE_ROOT=<root>] [-DFILES=<a;b>]
#         -P cmake/check_thread_safety.cmake
# Every file that takes a qm::Mutex belongs in this list; add a file here when you annotate it.
set(annotated_sources
    module/transfer/transfer_pool.cpp
    cameras/core/band_pool.cpp
    cameras/core/camera.cpp
    cameras/core/sdk.cpp
    cameras/core/exports.cpp
    tools/qmgrab/view_camera.cpp
    tools/qmgrab/view_record.cpp
    tools/qmgrab/view_server.cpp)
# FILES replaces the list (the check's own test runs it over planted faults); INCLUDE_ROOT is the
# tree the includes are found in (default: SOURCE_DIR); EXTRA_INCLUDES are further folders (the
# build's generated headers, the tools' copied library headers). Fails with the compiler's findings and a
# last line "thread safety: N file(s) checked, M with findings".
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR OR NOT CLANGXX)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<root> -DCLANGXX=<clang++> -P check_thread_safety.cmake")
endif()
if(NOT INCLUDE_ROOT)
  set(INCLUDE_ROOT "${SOURCE_DIR}")
endif()
if(FILES)
  set(annotated_sources ${FILES})
endif()

set(extra "")
foreach(dir IN LISTS EXTRA_INCLUDES)
  list(APPEND extra -isystem "${dir}")
endforeach()

set(checked 0)
set(found 0)
foreach(file IN LISTS annotated_sources)
  math(EXPR checked "${checked} + 1")
  execute_process(
    COMMAND "${CLANGXX}" -std=c++17 -fsyntax-only -Wthread-safety -Wthread-safety-beta -Werror
            -I "${INCLUDE_ROOT}" -I "${INCLUDE_ROOT}/host/include" ${extra} "${SOURCE_DIR}/${file}"
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    math(EXPR found "${found} + 1")
    message("${file}:\n${out}")
  endif()
endforeach()
set(summary "thread safety: ${checked} file(s) checked, ${found} with findings")
if(found GREATER 0)
  message(FATAL_ERROR "${summary}")
endif()
message(STATUS "${summary}")
