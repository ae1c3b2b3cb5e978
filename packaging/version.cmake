# SPDX-License-Identifier: GPL-3.0-or-later
# The version of this build. From a git checkout it is the release version
# followed by the date and time of the commit (UTC) and its short hash,
# 0.1+git20270102.213249.abc1234: it grows with every commit, so a package
# built after a new commit replaces the one before it, and --version tells
# which commit a program was built from. The time of day is part of it because
# a day may see several commits. A source tree without git (an unpacked source
# package) keeps the plain release version.
#
# Sets ALDRABM_FULL_VERSION, ALDRABM_COMMIT_DATE (YYYY-MM-DD) and
# ALDRABM_COMMIT_RFC2822 (the date as Debian's changelog writes it, empty
# without git), and makes the build configure again when HEAD moves: by a
# commit, a checkout, a reset or a fetch into a packed branch.

set(ALDRABM_FULL_VERSION ${PROJECT_VERSION})
set(ALDRABM_COMMIT_DATE "")
set(ALDRABM_COMMIT_RFC2822 "")

find_package(Git QUIET)

# git, run in the source tree in the C locale and in UTC.
function(_aldrabm_git output_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 LC_ALL=C ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} ${ARGN}
                  OUTPUT_VARIABLE _out RESULT_VARIABLE _rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_rc EQUAL 0)
    set(${output_var} "${_out}" PARENT_SCOPE)
  else()
    set(${output_var} "" PARENT_SCOPE)
  endif()
endfunction()

if(GIT_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
  # Only the source tree's own repository counts, not one that happens to
  # hold an unpacked source tree somewhere below it.
  _aldrabm_git(_top rev-parse --show-toplevel)
  get_filename_component(_top "${_top}" REALPATH)
  get_filename_component(_src "${CMAKE_SOURCE_DIR}" REALPATH)
  if(_top STREQUAL _src)
    _aldrabm_git(_stamp log -1 --format=%cd.%h --abbrev=7 --date=format-local:%Y%m%d.%H%M%S)
    _aldrabm_git(_date log -1 --format=%cd --date=format-local:%Y-%m-%d)
    _aldrabm_git(_rfc log -1 "--format=%cd" "--date=format-local:%a, %d %b %Y %H:%M:%S +0000")
    if(_stamp MATCHES "^[0-9]+\\.[0-9]+\\.[0-9a-f]+$")
      set(ALDRABM_FULL_VERSION "${PROJECT_VERSION}+git${_stamp}")
      set(ALDRABM_COMMIT_DATE "${_date}")
      set(ALDRABM_COMMIT_RFC2822 "${_rfc}")
    endif()

    # What a moved HEAD changes: HEAD itself (a checkout), the branch it
    # names (a commit replaces the ref file), packed-refs, where a branch may
    # live instead, and this checkout's log of HEAD, which every commit,
    # checkout and reset adds to (also when the branch was packed, whose
    # commit makes a ref file that was not there to be watched). Not the
    # folder of the branches: a commit on any other branch of the repository
    # would change it too.
    _aldrabm_git(_git_dir rev-parse --absolute-git-dir)
    _aldrabm_git(_common_dir rev-parse --path-format=absolute --git-common-dir)
    _aldrabm_git(_ref symbolic-ref -q HEAD)
    set(_watch ${_git_dir}/HEAD ${_git_dir}/logs/HEAD ${_common_dir}/packed-refs)
    if(_ref)
      list(APPEND _watch ${_common_dir}/${_ref})
    endif()
    foreach(_file IN LISTS _watch)
      if(EXISTS ${_file})
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_file})
      endif()
    endforeach()
  endif()
endif()
message(STATUS "aldrabm version ${ALDRABM_FULL_VERSION}")
# For scripts/check-install.sh, which reads it from the cache.
set(ALDRABM_FULL_VERSION ${ALDRABM_FULL_VERSION} CACHE INTERNAL "The version of this build")
