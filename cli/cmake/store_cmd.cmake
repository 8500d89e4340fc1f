# ardvex_store_cmd: the store commands `doctor`, `verify`, `rm` and
# `migrate` (commands/<name>/), and the model-store steps of the serve start
# (commands/serve/serve_start.cpp: format gate, relocation recovery, catalog
# refresh and maintenance threads).
# Included from cli/CMakeLists.txt.
ardvex_library(ardvex_store_cmd
  SOURCES
    src/commands/doctor/doctor_cmd.cpp
    src/commands/serve/serve_start.cpp
    src/commands/verify/verify_cmd.cpp
    src/commands/rm/rm_cmd.cpp
    src/commands/migrate/migrate_cmd.cpp
  PUBLIC_DEPS ardvex_common ardvex_command_error ardvex_models ardvex_kb ardvex_import_cmd ardvex_settings_commands fmt::fmt ardvex_dep_vendor)
target_include_directories(ardvex_store_cmd PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")

ardvex_tests(ardvex_cli_tests
  SOURCES
    tests/store/store_cmd_process_test.cpp
    tests/store/crash_leftovers_process_test.cpp
    tests/serve/serve_test_support.cpp
    tests/child_process.cpp
  DEPS ardvex_store_cmd ardvex_cli ardvex_test_support ardvex_dep_vendor spdlog::spdlog)
target_include_directories(ardvex_cli_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests/serve")
add_dependencies(ardvex_cli_tests ardvex)
