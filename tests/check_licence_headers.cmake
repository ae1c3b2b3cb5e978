# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a source file of the project lacks its licence line: C++ sources
# and headers, CMake files, shell scripts and the bash completion carry
# "SPDX-License-Identifier: GPL-3.0-or-later" in their first two lines (the
# second after a "#!" line).
#   cmake -DSOURCE=path/to/checkout -P check_licence_headers.cmake
file(GLOB_RECURSE _files RELATIVE ${SOURCE}
     ${SOURCE}/*.cpp ${SOURCE}/*.h ${SOURCE}/*.h.in ${SOURCE}/*.cmake ${SOURCE}/*.sh
     ${SOURCE}/CMakeLists.txt ${SOURCE}/*.bash-completion)
set(_missing "")
foreach(_file IN LISTS _files)
  # Build trees and other checkouts' files are not the project's sources.
  if(_file MATCHES "^(build[^/]*|\\.git)/")
    continue()
  endif()
  file(STRINGS ${SOURCE}/${_file} _head LIMIT_COUNT 2)
  string(FIND "${_head}" "SPDX-License-Identifier: GPL-3.0-or-later" _at)
  if(_at EQUAL -1)
    list(APPEND _missing ${_file})
  endif()
endforeach()
if(_missing)
  string(REPLACE ";" "\n  " _text "${_missing}")
  message(FATAL_ERROR "Source files without the licence line:\n  ${_text}")
endif()
