# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the COMMANDS section of the aldrabm-cli manual page (a help2man
# include file) from each command's own --help, so the page and the program
# never disagree.
#   cmake -DCLI=path/to/aldrabm-cli -DOUTPUT=file -P cli-commands.cmake
set(_commands "detect" "read" "write" "verify" "diff" "erase" "blank" "history" "restore" "info" "identify" "dict list" "dict set" "dict update"
              "doctor")
set(_section "[COMMANDS]\nEach command takes the global options above as well.\n")
foreach(_command IN LISTS _commands)
  separate_arguments(_args UNIX_COMMAND "${_command}")
  execute_process(COMMAND ${CLI} ${_args} --help OUTPUT_VARIABLE _help RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${CLI} ${_command} --help failed: ${_rc}")
  endif()
  # The exit codes are listed once, in the page's own section.
  string(REGEX REPLACE "\n*Exit codes:.*$" "" _help "${_help}")
  # The line every command has says nothing here.
  string(REGEX REPLACE "  -h,--help +Print this help message and exit\n" "" _help "${_help}")
  string(REGEX REPLACE "Options:\n\n" "" _help "${_help}")
  string(REPLACE "\\" "\\e" _help "${_help}")
  string(REPLACE "-" "\\-" _help "${_help}")
  string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" _help "${_help}")
  string(REGEX MATCH "^([^\n]*)\nUsage: ([^\n]*)\n(.*)$" _ "${_help}")
  set(_summary "${CMAKE_MATCH_1}")
  set(_usage "${CMAKE_MATCH_2}")
  set(_body "${CMAKE_MATCH_3}")
  string(REGEX REPLACE "^\n+" "" _body "${_body}")
  string(REGEX REPLACE "\n+$" "" _body "${_body}")
  string(APPEND _section ".SS \"${_usage}\"\n${_summary}.\n")
  if(NOT _body STREQUAL "")
    string(APPEND _section ".PP\n.nf\n${_body}\n.fi\n")
  endif()
endforeach()
file(WRITE ${OUTPUT} "${_section}")
