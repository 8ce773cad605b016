# qm_add_gtest(NAME SOURCES... [LIBS ...] [REGISTRY])
#   A GoogleTest program whose cases run as separate CTest tests (one process each). REGISTRY marks
#   programs that write the machine's registry: under Wine they share one prefix and run one at a time.
include(GoogleTest)

function(qm_add_gtest name)
  cmake_parse_arguments(ARG "REGISTRY" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE qmtest_main qm_warnings ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # The simulated cameras' runtime folder of this build; each test program makes its own below it
  # (tests/support/test_main.cpp).
  set(props TIMEOUT 120 ENVIRONMENT QM_SIM_RUNTIME_DIR=${QM_SIM_RUNTIME_BASE})
  if(CMAKE_CROSSCOMPILING)
    list(APPEND props FIXTURES_REQUIRED wine)
    if(ARG_REGISTRY)
      list(APPEND props RESOURCE_LOCK wine_hklm)
    endif()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES PROPERTIES ${props})
endfunction()

# The simulated cameras' runtime folders of this build's tests: every test gets one of its own, so a
# camera one test opens is never busy for another (nor for the tests of other checkouts, nor for a
# user's shell). QM_SIM_RUNTIME_DIR names it.
set(QM_SIM_RUNTIME_BASE ${CMAKE_BINARY_DIR}/sim-runtime)
file(MAKE_DIRECTORY ${QM_SIM_RUNTIME_BASE})

# qm_isolate_tests(): gives every test that add_test made in the calling folder its own runtime
# folder (called at the end of that folder's CMakeLists.txt).
function(qm_isolate_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    string(MAKE_C_IDENTIFIER "${test}" folder)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT QM_SIM_RUNTIME_DIR=${QM_SIM_RUNTIME_BASE}/${folder})
  endforeach()
endfunction()
