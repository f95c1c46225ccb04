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

# Adds a GoogleTest executable for a test folder: quorsql_add_test(name SOURCES... LIBS...)
function(quorsql_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  quorsql_link(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  quorsql_use_pch(${name} TEST)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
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
