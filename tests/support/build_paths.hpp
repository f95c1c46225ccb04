// Files of the checkout and programs of the build that a test program reads,
// by name. The paths are not on any compile line: each program that needs
// some has one generated source holding them (quorsql_test_paths in
// cmake/dependencies.cmake), so that no other object names the checkout's
// folder and ccache serves a clone in another folder the objects of this one.
// Reading a name the program was not given fails at link time.
#pragma once

extern "C" {
extern const char quorsql_path_binary[];
extern const char quorsql_path_chinook_dir[];
extern const char quorsql_path_command_names[];
extern const char quorsql_path_fake_kelvo[];
extern const char quorsql_path_icons_dir[];
extern const char quorsql_path_knowledge_data[];
extern const char quorsql_path_like_patterns[];
extern const char quorsql_path_northwind_sql[];
extern const char quorsql_path_plan_fixtures[];
extern const char quorsql_path_records_data[];
extern const char quorsql_path_startup_order[];
extern const char quorsql_path_testenv_script[];
extern const char quorsql_path_ui_dir[];
extern const char quorsql_path_wizard_fixtures[];
}

// The built program, for tests that start it.
#define QUORSQL_BINARY quorsql_path_binary
#define QUORSQL_PROGRAM quorsql_path_binary
// The published sample database's scripts (tests/data/chinook by default).
#define QUORSQL_CHINOOK_DIR quorsql_path_chinook_dir
#define QUORSQL_COMMAND_NAMES quorsql_path_command_names
#define FAKE_KELVO_PATH quorsql_path_fake_kelvo
// The program's icon files (ui/desktop/icons).
#define QUORSQL_ICONS_DIR quorsql_path_icons_dir
#define KNOWLEDGE_TEST_DATA quorsql_path_knowledge_data
#define QUORSQL_LIKE_PATTERNS quorsql_path_like_patterns
#define QUORSQL_NORTHWIND_SQL quorsql_path_northwind_sql
#define QUORSQL_PLAN_FIXTURES quorsql_path_plan_fixtures
#define QUORSQL_RECORDS_TEST_DATA quorsql_path_records_data
#define QUORSQL_STARTUP_ORDER quorsql_path_startup_order
#define QUORSQL_TESTENV_SCRIPT quorsql_path_testenv_script
#define QUORSQL_UI_DIR quorsql_path_ui_dir
#define QUORSQL_WIZARD_FIXTURES quorsql_path_wizard_fixtures
