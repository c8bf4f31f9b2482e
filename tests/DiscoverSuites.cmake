# Writes CTEST_FILE: one CTest test per GoogleTest suite of TEST_EXECUTABLE,
# named after the suite and running it alone (--gtest_filter=<suite>.*), with
# the label TEST_LABEL when it is not empty. Run after each build of the
# executable; see quelt_register_suites in CMakeLists.txt.
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result
  TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}${errors}")
endif()

# No SKIP_REGULAR_EXPRESSION: one skipped test would mark its whole suite as
# skipped, failures included. A skip's reason stays in the suite's output.
set(properties TIMEOUT 600)
if(TEST_LABEL)
  list(APPEND properties LABELS "${TEST_LABEL}")
endif()
set(property_text "")
foreach(item IN LISTS properties)
  string(APPEND property_text " [==[${item}]==]")
endforeach()

# A suite line is the suite's name and a full stop, possibly followed by a
# comment naming its type parameter; test lines are indented.
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #]+)\\.( +#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND script
      "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES${property_text})\n")
  endif()
endforeach()
if(script STREQUAL "")
  message(FATAL_ERROR "No test suites listed by ${TEST_EXECUTABLE}:\n${listing}")
endif()
file(WRITE "${CTEST_FILE}" "${script}")
