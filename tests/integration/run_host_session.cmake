# Runs the host session program as a host installation's program runs: from a folder of its own
# that holds only the program and the host library, with no library folder of the build on the
# search path (WINEPATH and LD_LIBRARY_PATH unset), the module taken from MODULE_DIR.
#   cmake -DPROGRAM=<file> -DHOST_LIBRARY=<file> -DMODULE_DIR=<dir> -DWORK=<dir>
#         [-DEMULATOR=<command, '|' between arguments>] [-DWINDOWS=1] -P run_host_session.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var PROGRAM HOST_LIBRARY MODULE_DIR WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_host_session: ${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${PROGRAM}" "${HOST_LIBRARY}" DESTINATION "${WORK}")
file(GLOB present RELATIVE "${WORK}" "${WORK}/*")
message(STATUS "run_host_session: ${WORK} holds [${present}]; module from ${MODULE_DIR}")

get_filename_component(name "${PROGRAM}" NAME)
set(dir "${MODULE_DIR}")
if(WINDOWS)
  string(REPLACE "/" "\\" dir "Z:${dir}")
endif()
set(emulator "")
if(EMULATOR)
  string(REPLACE "|" ";" emulator "${EMULATOR}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=WINEPATH --unset=LD_LIBRARY_PATH
                        "QM_HOST_INTERFACE_DIR=${dir}" ${emulator} "${WORK}/${name}"
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "run_host_session: ${name} failed (${rc})")
endif()
