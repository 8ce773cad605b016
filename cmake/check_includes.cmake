# Keeps the include boundaries of the source tree:
#   cmake -DSOURCE_DIR=<root> -P cmake/check_includes.cmake
#
# The module is its four folders interface/, sdk/, acquisition/ and parameters/. Each offers the
# others one header, its part header; sdk/ also holds the camera SDK contract, which the SDK
# implementations compile against. These are the module's public headers:
set(public_headers
    interface/hAcqQuelmar.h
    acquisition/acquisition.h
    parameters/parameters.h
    interface/checked_call.h
    sdk/sdk_loader.h
    sdk/camera_sdk.h)
# Every other header of a module folder is private to that folder. Of its platforms the module sees
# only the host's headers (found on the include path: ours in platform/host/include, or a host
# installation's) and the Windows calls it makes:
set(platform_headers
    Halcon.h
    hlib/CIOFrameGrabber.h
    platform/host/halcon_host.h
    platform/win32/win32.h)
#
# The rules, for every #include "..." of a source or header file:
# - a module file includes headers of its own folder, the public headers of the other module folders
#   and the platform headers above; nothing else of platform/ (the stand-in's internals, the test
#   hooks), nothing of camsdk/, simcam/, genicam/, tools/, tests/ or bench/;
# - the stand-ins (platform/, the camera SDKs' shared core camsdk/, simcam/, genicam/), the tools,
#   the tests and the benchmarks include no private header of the module.
# Quoted names are resolved as the compiler does: next to the including file first, then from the
# source root. Fails with one line per crossing.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<root> -P check_includes.cmake")
endif()
get_filename_component(root "${SOURCE_DIR}" ABSOLUTE)

set(module_folders interface sdk acquisition parameters)
set(other_folders platform camsdk simcam genicam tools tests bench)

set(files "")
foreach(folder IN LISTS module_folders other_folders)
  if(IS_DIRECTORY "${root}/${folder}")
    file(GLOB_RECURSE found RELATIVE "${root}" "${root}/${folder}/*.h" "${root}/${folder}/*.hpp"
         "${root}/${folder}/*.c" "${root}/${folder}/*.cc" "${root}/${folder}/*.cpp")
    list(APPEND files ${found})
  endif()
endforeach()
# Test data are inputs, not sources (the planted crossings of this check's own test live there).
list(FILTER files EXCLUDE REGEX "^tests/data/")

set(crossings 0)
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" from_folder "${file}")
  get_filename_component(from_dir "${file}" DIRECTORY)
  list(FIND module_folders "${from_folder}" from_module)
  file(STRINGS "${root}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
    if(EXISTS "${root}/${from_dir}/${name}")
      get_filename_component(target "${root}/${from_dir}/${name}" ABSOLUTE)
      file(RELATIVE_PATH target "${root}" "${target}")
    else()
      set(target "${name}")
    endif()
    string(REGEX MATCH "^[^/]+" to_folder "${target}")
    get_filename_component(to_dir "${target}" DIRECTORY)
    list(FIND module_folders "${to_folder}" to_module)
    list(FIND public_headers "${target}" to_public)

    set(why "")
    if(from_module GREATER_EQUAL 0)
      if(to_module GREATER_EQUAL 0)
        if(NOT to_dir STREQUAL from_dir AND to_public LESS 0)
          set(why "a private header of another part")
        endif()
      elseif(to_folder STREQUAL "platform")
        list(FIND platform_headers "${target}" to_platform)
        if(to_platform LESS 0)
          set(why "a header of the platform the module does not see")
        endif()
      elseif(target MATCHES "/")
        list(FIND platform_headers "${target}" to_platform)
        if(to_platform LESS 0)
          set(why "a header outside the module and its platform")
        endif()
      endif()
    elseif(to_module GREATER_EQUAL 0 AND to_public LESS 0)
      set(why "a private header of the module")
    endif()
    if(NOT why STREQUAL "")
      message(STATUS "include boundary crossed: ${file} includes ${target}: ${why}")
      math(EXPR crossings "${crossings} + 1")
    endif()
  endforeach()
endforeach()

list(LENGTH files checked)
if(crossings GREATER 0)
  message(FATAL_ERROR "include boundaries: ${crossings} crossing(s) in ${checked} files")
endif()
message(STATUS "include boundaries: 0 crossings in ${checked} files")
