# Writes CTEST_FILE: one test per GoogleTest suite of PROGRAM, with PROPERTIES.
# Run by quorlan_discover_suites after each build of the program.
execute_process(COMMAND ${PROGRAM} --gtest_list_tests
  WORKING_DIRECTORY ${WORKING_DIR}
  TIMEOUT ${TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()

# Suite lines start in the first column and end with a dot, before an
# optional "# TypeParam = ..." comment; cases are indented.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
foreach(line ${lines})
  string(REGEX REPLACE " .*" "" head "${line}")
  if(head MATCHES "^(.+)\\.$")
    set(suite ${CMAKE_MATCH_1})
    if(NOT suite MATCHES "^DISABLED_")
      list(APPEND suites ${suite})
    endif()
  endif()
endforeach()

set(text "")
foreach(suite ${suites})
  string(APPEND text "add_test([==[${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n")
  string(APPEND text "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==]")
  set(index 0)
  list(LENGTH PROPERTIES count)
  while(index LESS count)
    list(GET PROPERTIES ${index} name)
    math(EXPR index "${index} + 1")
    list(GET PROPERTIES ${index} value)
    math(EXPR index "${index} + 1")
    string(APPEND text " ${name} [==[${value}]==]")
  endwhile()
  string(APPEND text ")\n")
endforeach()
file(WRITE ${CTEST_FILE} "${text}")
