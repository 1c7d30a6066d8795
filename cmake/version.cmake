# The program's version: PROJECT_VERSION followed by the number of commits
# of the repository (1.0.183), so every build that has a new commit is a
# newer version for the package manager too. Without git or outside a
# repository (a source archive) the number is DIRKEEP_BUILD_NUMBER, 0 unless
# given on the command line. Sets DIRKEEP_VERSION and writes
# generated/dirkeepversion.h; a commit makes the next build configure again.
set(DIRKEEP_BUILD_NUMBER "" CACHE STRING "Last part of the version when there is no git repository")

find_package(Git QUIET)
set(_count "")
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-list --count HEAD
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    OUTPUT_VARIABLE _count OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _result ERROR_QUIET)
  if(NOT _result EQUAL 0 OR NOT _count MATCHES "^[0-9]+$")
    set(_count "")
  endif()
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --absolute-git-dir
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    OUTPUT_VARIABLE _gitdir OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _result ERROR_QUIET)
  # HEAD's log grows with every commit, checkout and reset: configure again then.
  if(_result EQUAL 0 AND EXISTS "${_gitdir}/logs/HEAD")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_gitdir}/logs/HEAD")
  elseif(_result EQUAL 0 AND EXISTS "${_gitdir}/HEAD")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_gitdir}/HEAD")
  endif()
endif()
# The day of the last commit, for the release the metainfo names.
set(DIRKEEP_RELEASE_DATE "")
if(GIT_FOUND AND NOT _count STREQUAL "")
  execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%cs
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    OUTPUT_VARIABLE DIRKEEP_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT DIRKEEP_RELEASE_DATE MATCHES "^[0-9]+-[0-9]+-[0-9]+$")
  string(TIMESTAMP DIRKEEP_RELEASE_DATE "%Y-%m-%d" UTC)
endif()
if(_count STREQUAL "")
  if(DIRKEEP_BUILD_NUMBER MATCHES "^[0-9]+$")
    set(_count "${DIRKEEP_BUILD_NUMBER}")
  else()
    set(_count 0)
  endif()
endif()
set(DIRKEEP_VERSION "${PROJECT_VERSION}.${_count}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/dirkeepversion.h.in"
  "${CMAKE_CURRENT_BINARY_DIR}/generated/dirkeepversion.h" @ONLY)
message(STATUS "Dirkeep version ${DIRKEEP_VERSION}")
