# Keeps the include boundaries of the source tree:
#   cmake -DSOURCE_DIR=<root> -P cmake/check_includes.cmake
#
# The shipped module is module/: its parts interface/, sdk/, acquisition/, transfer/, parameters/ and
# its Windows layer win32/. Each part offers the others one header, its part header; sdk/ also holds
# the camera SDK contract, which the camera SDKs compile against. These are the module's public
# headers:
set(public_headers
    module/interface/hAcqQuelmar.h
    module/interface/checked_call.h
    module/acquisition/acquisition.h
    module/transfer/pixel_transfer.h
    module/parameters/parameters.h
    module/sdk/sdk_loader.h
    module/sdk/camera_sdk.h
    module/win32/win32.h
    module/thread_safety.h)
# Headers that only tests and benchmarks include: a part's knobs and internals they drive directly.
# No other part of the module, no camera SDK and no tool includes them.
set(test_headers
    module/transfer/transfer_testing.h
    module/win32/registry_file.h)
# Every other header of a module part is private to that part. Of its host the module sees only the
# host's headers (found on the include path: ours in host/include, or a host installation's) and the
# host contract:
set(host_headers
    Halcon.h
    hlib/CIOFrameGrabber.h
    host/halcon_host.h)
#
# The rules, for every #include "..." and every #include <...> that names a project folder:
# - a module file includes headers of its own part, the public headers of the other parts and the
#   host headers above; nothing else of host/ (the stand-in's internals, its test interface), nothing
#   of cameras/, tools/, tests/, bench/ or examples/;
# - outside the module (the host stand-in, the camera SDKs, the tools, the examples) no private
#   module header and no test header is included; tests and benchmarks may include the test headers.
# Quoted names are resolved as the compiler does: next to the including file first, then from the
# source root. Fails with one line per crossing.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<root> -P check_includes.cmake")
endif()
get_filename_component(root "${SOURCE_DIR}" ABSOLUTE)

set(project_folders module host cameras tools tests bench examples)

set(files "")
foreach(folder IN LISTS project_folders)
  if(IS_DIRECTORY "${root}/${folder}")
    file(GLOB_RECURSE found RELATIVE "${root}" "${root}/${folder}/*.h" "${root}/${folder}/*.hpp"
         "${root}/${folder}/*.c" "${root}/${folder}/*.cc" "${root}/${folder}/*.cpp")
    list(APPEND files ${found})
  endif()
endforeach()
# Test data are inputs, not sources (the planted crossings of this check's own test live there).
list(FILTER files EXCLUDE REGEX "^tests/data/")

# part_of(VAR PATH): the part a path belongs to: module/<part> and cameras/<sdk>, otherwise its top
# folder.
function(part_of var path)
  if(path MATCHES "^(module|cameras)/[^/]+/")
    string(REGEX MATCH "^[^/]+/[^/]+" part "${path}")
  else()
    string(REGEX MATCH "^[^/]+" part "${path}")
  endif()
  set(${var} "${part}" PARENT_SCOPE)
endfunction()

set(crossings 0)
foreach(file IN LISTS files)
  part_of(from_part "${file}")
  get_filename_component(from_dir "${file}" DIRECTORY)
  string(REGEX MATCH "^[^/]+" from_top "${file}")
  file(STRINGS "${root}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(name "${CMAKE_MATCH_1}")
      if(EXISTS "${root}/${from_dir}/${name}")
        get_filename_component(target "${root}/${from_dir}/${name}" ABSOLUTE)
        file(RELATIVE_PATH target "${root}" "${target}")
      else()
        set(target "${name}")
      endif()
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
      set(target "${CMAKE_MATCH_1}")
      string(REGEX MATCH "^[^/]+" top "${target}")
      list(FIND project_folders "${top}" is_project)
      list(FIND host_headers "${target}" is_host)
      if(is_project LESS 0 AND is_host LESS 0)
        continue()  # a system or library header
      endif()
    else()
      continue()
    endif()
    part_of(to_part "${target}")
    string(REGEX MATCH "^[^/]+" to_top "${target}")
    list(FIND public_headers "${target}" to_public)
    list(FIND test_headers "${target}" to_test)
    list(FIND host_headers "${target}" to_host)

    set(why "")
    if(from_top STREQUAL "module")
      if(to_top STREQUAL "module")
        if(NOT to_part STREQUAL from_part AND to_public LESS 0)
          set(why "a private header of another part")
        endif()
      elseif(to_host LESS 0 AND (target MATCHES "/" OR line MATCHES "\""))
        list(FIND project_folders "${to_top}" to_project)
        if(to_project GREATER_EQUAL 0 OR EXISTS "${root}/${target}")
          set(why "a header outside the module and its host contract")
        endif()
      endif()
    elseif(to_top STREQUAL "module" AND to_public LESS 0)
      if(to_test LESS 0)
        set(why "a private header of the module")
      elseif(NOT from_top STREQUAL "tests" AND NOT from_top STREQUAL "bench")
        set(why "a header of the module that only tests and benchmarks include")
      endif()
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
