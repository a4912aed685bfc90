# Writes CTEST_FILE: one test per GoogleTest suite of PROGRAM, with PROPERTIES.
# Run by quorlan_discover_suites after each build of the program.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${PROGRAM} --gtest_list_tests
  WORKING_DIRECTORY ${WORKING_DIR}
  TIMEOUT ${DISCOVERY_TIMEOUT}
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
set(suite)
foreach(line ${lines})
  string(REGEX REPLACE " .*" "" head "${line}")
  if(head MATCHES "^(.+)\\.$")
    set(suite ${CMAKE_MATCH_1})
    if(suite MATCHES "^DISABLED_")
      set(suite)
    else()
      list(APPEND suites ${suite})
      set(cases_of_${suite} 0)
    endif()
  elseif(suite AND line MATCHES "^  [^ ]" AND NOT line MATCHES "^  DISABLED_")
    math(EXPR cases_of_${suite} "${cases_of_${suite}} + 1")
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
    if(name STREQUAL "TIMEOUT")
      set(cases ${cases_of_${suite}})
      if(cases GREATER 3)
        set(cases 3)
      elseif(cases LESS 1)
        set(cases 1)
      endif()
      math(EXPR value "${value} * ${cases}")
    endif()
    string(APPEND text " ${name} [==[${value}]==]")
  endwhile()
  string(APPEND text ")\n")
endforeach()
file(WRITE ${CTEST_FILE} "${text}")
