# Precompiled headers: the standard library, fmt and Boost.JSON are parsed
# by most sources (Boost.JSON alone takes about 2 s a file), gtest by every
# test. Two headers are built once each, one for the modules and one for the
# test programs, and every module and test program reuses one of them, so the
# build and ccache hold two precompiled headers, not one per target.
# They save more than a quarter of a whole build's compiler time, which is
# what a build with an empty ccache waits for on a machine of few cores. On
# them a source that forgets an #include still builds: -DQUORSQL_PCH=OFF
# shows it.
option(QUORSQL_PCH "Use precompiled headers" ON)

set(QUORSQL_PCH_HEADERS
  <algorithm> <chrono> <cstdint> <cstring> <filesystem> <functional> <map> <memory>
  <mutex> <optional> <string> <string_view> <utility> <vector>
  <fmt/format.h> <boost/json.hpp>)

if(QUORSQL_PCH)
  # Some libraries' pkg-config flags bring -pthread; every source gets it, so
  # that all of them can share one precompiled header.
  add_compile_options(-pthread)
  # ccache stores objects built on a precompiled header only when it may
  # overlook the header's fresh time stamps and __DATE__/__TIME__. It hashes
  # the header's checksum file (cmake/pch_sum.sh) instead of the header:
  # hashing 100+ MB took longer than loading it, for every source.
  find_program(ENV_PROGRAM env)
  set(pch_launcher "")
  if(CCACHE_PROGRAM AND ENV_PROGRAM)
    set(launcher ${ENV_PROGRAM}
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime,pch_external_checksum
      ${CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
    set(pch_launcher ${CMAKE_SOURCE_DIR}/cmake/pch_sum.sh ${launcher} --)
  endif()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/pch/anchor.cpp CONTENT "// The precompiled headers' own source.\n")
  add_library(quorsql_pch OBJECT ${CMAKE_BINARY_DIR}/pch/anchor.cpp)
  # The same macros as the sources that reuse them, or gcc ignores the
  # header: their libraries' definitions and -pthread's _REENTRANT.
  target_link_libraries(quorsql_pch PRIVATE fmt::fmt Boost::json)
  target_precompile_headers(quorsql_pch PRIVATE ${QUORSQL_PCH_HEADERS})

  add_library(quorsql_test_pch OBJECT ${CMAKE_BINARY_DIR}/pch/anchor.cpp)
  target_link_libraries(quorsql_test_pch PRIVATE fmt::fmt Boost::json GTest::gtest)
  target_precompile_headers(quorsql_test_pch PRIVATE ${QUORSQL_PCH_HEADERS}
    <atomic> <fstream> <sstream> <thread> <gtest/gtest.h>)
  if(pch_launcher)
    set_target_properties(quorsql_pch quorsql_test_pch PROPERTIES CXX_COMPILER_LAUNCHER "${pch_launcher}")
  endif()
endif()

# quorsql_use_pch(<target> [TEST]): the target's sources start from the
# modules' (or, with TEST, the tests') precompiled header.
function(quorsql_use_pch target)
  if(NOT QUORSQL_PCH)
    return()
  endif()
  target_link_libraries(${target} PRIVATE fmt::fmt Boost::json)
  if(ARGV1 STREQUAL "TEST")
    target_precompile_headers(${target} REUSE_FROM quorsql_test_pch)
  else()
    target_precompile_headers(${target} REUSE_FROM quorsql_pch)
  endif()
endfunction()
