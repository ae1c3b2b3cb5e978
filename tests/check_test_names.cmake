# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a ctest name is not the readable, stable name a test should
# have: the value of a parameterised case spelt out ("# GetParam() = ...",
# "N-byte object <...>"), or a parameterised case numbered by its place in
# its table ("Suite.Test/3"), which means a suite without a name generator.
#   cmake -DCTEST=path/to/ctest -DBUILD=build-folder -P check_test_names.cmake
execute_process(COMMAND ${CTEST} -N --test-dir ${BUILD} OUTPUT_VARIABLE _listing RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "ctest -N failed: ${_rc}")
endif()
string(REPLACE ";" "\\;" _listing "${_listing}")
string(REPLACE "\n" ";" _lines "${_listing}")
set(_bad "")
set(_count 0)
foreach(_line IN LISTS _lines)
  if(NOT _line MATCHES "^ *Test +#[0-9]+: (.*)$")
    continue()
  endif()
  set(_name "${CMAKE_MATCH_1}")
  math(EXPR _count "${_count} + 1")
  if(_name MATCHES "GetParam\\(\\) =|TypeParam =|-byte object|#" OR _name MATCHES "/[0-9]+$")
    string(APPEND _bad "\n  ${_name}")
  endif()
endforeach()
if(_count EQUAL 0)
  message(FATAL_ERROR "ctest -N listed no tests in ${BUILD}")
endif()
if(NOT _bad STREQUAL "")
  message(FATAL_ERROR "test names that carry a parameter's value or its index instead of a name:${_bad}")
endif()
message(STATUS "${_count} test names checked")
