# Checks that a built module file holds none of the given names, in its strings or its symbols: no
# test switch, capture or failure injection was linked into it.
#   cmake -DFILE=<module> -DNAMES=<name;...> -DNM=<nm> -P check_no_hooks.cmake
# The strings are read from the whole file (data, symbol and debug string tables); the symbols are
# every symbol nm lists, the debugging ones included.
foreach(var FILE NAMES NM)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_no_hooks: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS "${FILE}")
  message(FATAL_ERROR "check_no_hooks: ${FILE} does not exist")
endif()

string(REPLACE ";" "|" pattern "${NAMES}")
file(STRINGS "${FILE}" strings REGEX "${pattern}")
execute_process(COMMAND "${NM}" -a -C "${FILE}" OUTPUT_VARIABLE symbols ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 AND NOT err MATCHES "no symbols")
  message(FATAL_ERROR "check_no_hooks: ${NM} failed (${rc}): ${err}")
endif()
string(REPLACE "\n" ";" symbols "${symbols}")
list(FILTER symbols INCLUDE REGEX "${pattern}")

set(found "")
foreach(name IN LISTS NAMES)
  foreach(s IN LISTS strings symbols)
    string(FIND "${s}" "${name}" at)
    if(NOT at EQUAL -1)
      list(APPEND found "${name}")
      break()
    endif()
  endforeach()
endforeach()
if(found)
  list(REMOVE_DUPLICATES found)
  message(FATAL_ERROR "check_no_hooks: ${FILE} holds [${found}]")
endif()
message(STATUS "check_no_hooks: ${FILE} holds none of [${NAMES}]")
