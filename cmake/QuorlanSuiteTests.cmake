# quorlan_discover_suites(<target> [DISCOVERY_TIMEOUT <seconds>] [PROPERTIES <name value>...])
# Like gtest_discover_tests, but one ctest test per test suite: after each
# build the program lists its tests, and every suite becomes a test running
# `<program> --gtest_filter=<suite>.*` with the given properties. A TIMEOUT
# among them is one case's: a suite has its cases' time-outs together, at most
# three times one.
set(QUORLAN_SUITE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/suite_tests.cmake)

function(quorlan_discover_suites target)
  cmake_parse_arguments(ARG "" "DISCOVERY_TIMEOUT" "PROPERTIES" ${ARGN})
  if(NOT ARG_DISCOVERY_TIMEOUT)
    set(ARG_DISCOVERY_TIMEOUT 60)
  endif()
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${ctest_file}
    COMMAND ${CMAKE_COMMAND}
      -D "PROGRAM=$<TARGET_FILE:${target}>"
      -D "WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
      -D "CTEST_FILE=${ctest_file}"
      -D "DISCOVERY_TIMEOUT=${ARG_DISCOVERY_TIMEOUT}"
      -D "PROPERTIES=${ARG_PROPERTIES}"
      -P ${QUORLAN_SUITE_SCRIPT}
    VERBATIM)
  # Until the program is built its suites are unknown; ctest then shows one
  # test that says so.
  file(WRITE ${include_file}
    "if(EXISTS \"${ctest_file}\")\n"
    "  include(\"${ctest_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
