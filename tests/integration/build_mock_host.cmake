# Builds the module against a mock host installation made from the host stand-in, laid out as a host
# installation usually is:
#   include/Halcon.h                  the host contract header
#   include/hlib/CIOFrameGrabber.h    the frame-grabber interface header (here: includes Halcon.h)
#   lib/x64-win64/halcon.lib          the stand-in's import library (Windows)
#   lib/x64-linux/libhalcon.so        the stand-in itself (Linux)
# then configures the source tree with -DQM_HALCON_ROOT=<mock> and builds the module alone.
#   cmake -DSOURCE_DIR= -DWORK= -DCONTRACT_HEADER= -DHOST_IMPORT= -DWINDOWS=0|1 -DMAKE_PROGRAM=
#         -DBUILD_TYPE= -DSANITIZER= -DC_COMPILER= -DCXX_COMPILER= [-DTOOLCHAIN=] -P build_mock_host.cmake
# Files are replaced only when they change, so a second run rebuilds only what changed.
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE_DIR WORK CONTRACT_HEADER HOST_IMPORT WINDOWS MAKE_PROGRAM C_COMPILER CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_mock_host: ${var} is not set")
  endif()
endforeach()
set(root "${WORK}/halcon")
if(WINDOWS)
  set(lib "${root}/lib/x64-win64/halcon.lib")
else()
  set(lib "${root}/lib/x64-linux/libhalcon.so")
endif()
file(MAKE_DIRECTORY "${root}/include/hlib")
get_filename_component(libDir "${lib}" DIRECTORY)
file(MAKE_DIRECTORY "${libDir}")
# Halcon.h: the contract header under its own first line, so that it is never the same file as the
# tree's own: a module source that included the tree's header would meet its records twice and fail.
file(READ "${CONTRACT_HEADER}" contract)
file(WRITE "${WORK}/Halcon.h" "// Mock host installation's main header, made from the host stand-in's contract.\n${contract}")
file(COPY_FILE "${WORK}/Halcon.h" "${root}/include/Halcon.h" ONLY_IF_DIFFERENT)
file(WRITE "${WORK}/CIOFrameGrabber.h"
     "// Frame-grabber interface records and routines: part of the host contract in Halcon.h.\n"
     "#pragma once\n\n#include \"../Halcon.h\"\n")
file(COPY_FILE "${WORK}/CIOFrameGrabber.h" "${root}/include/hlib/CIOFrameGrabber.h" ONLY_IF_DIFFERENT)
file(COPY_FILE "${HOST_IMPORT}" "${lib}" ONLY_IF_DIFFERENT)

set(args -S "${SOURCE_DIR}" -B "${WORK}/build" -G Ninja "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}"
         "-DQM_HALCON_ROOT=${root}" "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}" "-DQM_SANITIZER=${SANITIZER}"
         "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
if(TOOLCHAIN)
  list(APPEND args "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} ${args} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "build_mock_host: configuring against ${root} failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK}/build" --parallel 4 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "build_mock_host: building the module against ${root} failed (${rc})")
endif()
file(GLOB built "${WORK}/build/module/hAcqQuelmar.*")
if(NOT built)
  message(FATAL_ERROR "build_mock_host: no module in ${WORK}/build/module")
endif()
message(STATUS "build_mock_host: built ${built} against ${root}")
