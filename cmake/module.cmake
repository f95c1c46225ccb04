# One library per source folder, and links that are checked.
#
#   quorsql_module(NAME <name> [DEPS [PUBLIC|PRIVATE] <target>...]
#                  [SOURCES <file>...] [EXCLUDE <regex>...])
#
# creates quorsql_<name> from every .cpp under the calling folder (recursively),
# plus SOURCES, minus the files whose path matches an EXCLUDE regex. The
# include root is src/, so headers are named from there ("query/explain.hpp").
# DEPS are other modules and third-party targets; they link PUBLIC until a
# PRIVATE (or PUBLIC) keyword switches the scope for the names after it.
# A folder without sources creates nothing.
#
#   quorsql_link(<target> [PUBLIC|PRIVATE] <target>...)
#
# links the same way for targets made by hand (the program, test programs).
#
# A dependency that names no target stops the configure step instead of
# becoming a "-l" flag that fails at link time or, worse, finds some other
# library. Folders are added in glob order, so the names are recorded here
# and checked by quorsql_check_links() once every folder has been added.

function(quorsql_link target)
  set(scope PUBLIC)
  foreach(dep ${ARGN})
    if(dep STREQUAL "PUBLIC" OR dep STREQUAL "PRIVATE")
      set(scope ${dep})
      continue()
    endif()
    target_link_libraries(${target} ${scope} ${dep})
    set_property(GLOBAL APPEND PROPERTY QUORSQL_LINKS "${target}|${dep}|${CMAKE_CURRENT_LIST_FILE}")
  endforeach()
endfunction()

function(quorsql_module)
  cmake_parse_arguments(M "" "NAME" "DEPS;SOURCES;EXCLUDE" ${ARGN})
  if(NOT M_NAME)
    message(FATAL_ERROR "quorsql_module in ${CMAKE_CURRENT_LIST_FILE}: NAME is required")
  endif()
  if(M_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quorsql_module(${M_NAME}): unknown arguments ${M_UNPARSED_ARGUMENTS}")
  endif()

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(regex ${M_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "${regex}")
  endforeach()
  list(APPEND sources ${M_SOURCES})
  if(NOT sources)
    return()
  endif()

  add_library(quorsql_${M_NAME} ${sources})
  target_include_directories(quorsql_${M_NAME} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  quorsql_use_pch(quorsql_${M_NAME})
  quorsql_link(quorsql_${M_NAME} ${M_DEPS})
endfunction()

# Fails the configure step, naming every recorded dependency that is no
# target. Called at the end of the root CMakeLists.txt.
function(quorsql_check_links)
  get_property(links GLOBAL PROPERTY QUORSQL_LINKS)
  set(missing "")
  foreach(link ${links})
    string(REPLACE "|" ";" parts "${link}")
    list(GET parts 0 target)
    list(GET parts 1 dep)
    list(GET parts 2 file)
    if(NOT TARGET ${dep})
      string(APPEND missing "\n  ${target} depends on ${dep}, which is no target (${file})")
    endif()
  endforeach()
  if(missing)
    message(FATAL_ERROR "Unknown dependencies:${missing}")
  endif()
endfunction()
