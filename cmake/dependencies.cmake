# All third-party libraries, found once here so every module links them by
# the same imported target.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS json)
find_package(fmt REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)

pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GTK3 IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT IMPORTED_TARGET webkit2gtk-4.1)

find_package(benchmark QUIET)

# The test programs' own sources are about half of the build's, and
# GoogleTest's macros make each of them costly to optimise and describe:
# -O0 without debug information takes about a fifth less CPU time per source
# than -O1, and the tests took as long to run. What they test, the modules,
# keeps the build type's flags; an empty value gives the tests those flags
# too. The root CMakeLists.txt applies them to every target under tests/.
set(QUORSQL_TEST_COMPILE_OPTIONS "-O0;-g0" CACHE STRING
    "Compile options of the test programs' own sources, after the build type's")
# The test programs link with gold and without the modules' line tables:
# nothing reads them in a test (gtest names file and line from its macros),
# and GNU ld took about twice gold's time, four times with them, for each of
# some thirty programs. An empty value links them with the build type's
# linker and keeps the line tables.
set(QUORSQL_TEST_LINK_OPTIONS "-fuse-ld=gold;LINKER:--strip-debug" CACHE STRING
    "Link options of the test programs")
# Up to eight test sources of a program are compiled as one: they share the
# precompiled header's load (half a second a source) and the code gcc emits
# again in each object for every gtest, fmt and Boost.JSON template they use.
# The batched sources took 154 s of CPU where they took 284 s one by one.
# A source whose file-local names (helpers, constants) meet another's of its
# program, even as an overload, is compiled on its own: listed here by its
# path under tests/. A new clash shows as a redefinition error.
option(QUORSQL_TEST_UNITY "Compile the test programs' sources in batches, one object per batch" ON)
set(QUORSQL_TEST_UNITY_BATCH 8 CACHE STRING "Test sources per batch of QUORSQL_TEST_UNITY")
set(QUORSQL_TEST_UNITY_APART
  admin/postgres_admin_test.cpp
  admin/rename_mariadb_test.cpp
  admin/rename_postgres_test.cpp
  admin/rows_test.cpp
  app/text_file_test.cpp
  assistant/tickets_test.cpp
  backup/float_round_trip_test.cpp
  backup/large_rows_test.cpp
  backup/pg_schema_dump_test.cpp
  backup/sample_dump_test.cpp
  catalog/cell_renderers_test.cpp
  catalog/column_filters_test.cpp
  catalog/columns_test.cpp
  catalog/foreign_keys_test.cpp
  catalog/indexes_test.cpp
  catalog/mssql_catalog_readers_test.cpp
  connections/connect_check_test.cpp
  connections/connect_options_test.cpp
  connections/secrets_test.cpp
  connections/session_test.cpp
  engines/mysql_cell_test.cpp
  engines/mysql_number_text_test.cpp
  engines/pg_statement_cache_test.cpp
  export/round_trip_test.cpp
  export/value_format_test.cpp
  fault/file_fault_test.cpp
  fault/import_rolled_back_fault_test.cpp
  fault/own_files_fault_test.cpp
  fault/query_fault_test.cpp
  fault/transfer_fault_test.cpp
  fault/tunnel_reply_fault_test.cpp
  fault/window_fault_test.cpp
  grid/mssql_grid_test.cpp
  import/window_cut_test.cpp
  query/execute_query_test.cpp
  query/explain_test.cpp
  query/galera_write_notice_test.cpp
  records/grid_filter_test.cpp
  records/options_test.cpp
  restore/script_files_test.cpp
  schema/pg_schema_test.cpp
  scripting/pg_script_test.cpp
  scripting/sqlite_script_test.cpp
  smoke/postgres_smoke_test.cpp
  transfer/club_schema_servers_test.cpp
  transfer/create_table_test.cpp
  transfer/defaults_test.cpp
  transfer/engine_texts_servers_test.cpp
  transfer/mssql_texts_test.cpp
  transfer/northwind_servers_test.cpp
  transfer/object_copy_servers_test.cpp
  transfer/real_schema_servers_test.cpp
  transfer/round_trip_servers_test.cpp
  transfer/sample_round_trip_servers_test.cpp
  transfer/schema_changes_servers_test.cpp
  transfer/source_cells_test.cpp
  transfer/view_casts_test.cpp
  tunnels/tunnel_replay_test.cpp)

# Adds a GoogleTest executable for a test folder:
# quorsql_add_test(name SOURCES... LIBS... [ALONE_ON_SERVER test...] [SETS_GLOBALS test...]).
# A row of a table of cases is named by its row name alone (NO_PRETTY_VALUES),
# so ctest names have no spaces and stay the same from build to build.
# The ALONE_ON_SERVER tests stop every session of their MariaDB (a global
# read lock): they run on the fault suite's instance under its lock, never on
# the server the other tests share (tests/support/testenv.hpp).
# The SETS_GLOBALS tests change a global variable of the shared MariaDB (its
# max_allowed_packet) and put back the value they read: two at once would
# read each other's value and leave it behind. They hold one lock.
function(quorsql_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ALONE_ON_SERVER;SETS_GLOBALS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  quorsql_link(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock quorsql_test_main)
  quorsql_use_pch(${name} TEST)
  set(apart ${T_ALONE_ON_SERVER} ${T_SETS_GLOBALS})
  if(apart)
    string(JOIN ":" apart_filter ${apart})
    gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 TEST_FILTER "*-${apart_filter}"
      PROPERTIES TIMEOUT 600)
  else()
    gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
  endif()
  if(T_ALONE_ON_SERVER)
    string(JOIN ":" alone ${T_ALONE_ON_SERVER})
    # Started first beside the rest, as the fault suite's own cases are.
    gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 TEST_FILTER "${alone}"
      PROPERTIES TIMEOUT 120 RESOURCE_LOCK fault_mariadb LABELS fault COST 10000
      ENVIRONMENT QUORSQL_TEST_SERVERS=fault)
  endif()
  if(T_SETS_GLOBALS)
    string(JOIN ":" globals ${T_SETS_GLOBALS})
    gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 TEST_FILTER "${globals}"
      PROPERTIES TIMEOUT 600 RESOURCE_LOCK mariadb_globals)
  endif()
endfunction()

# quorsql_test_paths(<target> <key> <path> [<key> <path>...]): the test program
# reads each path as quorsql_path_<key> (tests/support/build_paths.hpp names
# them). They are written into one generated source of the target instead of
# onto its compile line, where they would make every object of the target
# one that only a checkout in this very folder finds in ccache. A path may be
# a generator expression ($<TARGET_FILE:...>).
function(quorsql_test_paths target)
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "quorsql_test_paths(${target}): give keys and paths in pairs")
  endif()
  set(content "// Generated by quorsql_test_paths (cmake/dependencies.cmake).\n")
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET pairs ${i} key)
    list(GET pairs ${j} value)
    string(APPEND content "extern \"C\" const char quorsql_path_${key}[] = R\"quorsql_path(${value})quorsql_path\";\n")
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths.cpp)
  file(GENERATE OUTPUT ${out} CONTENT "${content}")
  target_sources(${target} PRIVATE ${out})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # Three lines need no precompiled header, and stay out of the batches.
  set_source_files_properties(${out} PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# WebKit's pkg-config link options (from GTK's module loader) export every
# symbol of the program for GtkBuilder's handler lookup, which the window
# does not use: some 5,900 of our own symbols in the dynamic table, whose
# pages the loader keeps in memory.
foreach(gui PkgConfig::GTK3 PkgConfig::WEBKIT)
  if(TARGET ${gui})
    get_target_property(options ${gui} INTERFACE_LINK_OPTIONS)
    if(options)
      list(REMOVE_ITEM options "-Wl,--export-dynamic")
      set_target_properties(${gui} PROPERTIES INTERFACE_LINK_OPTIONS "${options}")
    endif()
  endif()
endforeach()
