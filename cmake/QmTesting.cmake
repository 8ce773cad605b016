# qm_add_gtest(NAME SOURCES... [LIBS ...] [REGISTRY])
#   A GoogleTest program whose cases run as separate CTest tests (one process each). REGISTRY marks
#   programs that write the machine's registry: under Wine they share one prefix and run one at a time.
include(GoogleTest)

function(qm_add_gtest name)
  cmake_parse_arguments(ARG "REGISTRY" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest_main qm_warnings ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set(props TIMEOUT 120)
  if(CMAKE_CROSSCOMPILING)
    list(APPEND props FIXTURES_REQUIRED wine)
    if(ARG_REGISTRY)
      list(APPEND props RESOURCE_LOCK wine_hklm)
    endif()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES PROPERTIES ${props})
endfunction()
