# ardvex_log_commands: the sample logs with their writers and readers, the
# writers the runner plugs in, and `log stats|export|open|reveal`.
# Included from cli/CMakeLists.txt.
ardvex_library(ardvex_log_commands
  SOURCES
    src/commands/log/log_cmd.cpp
    src/commands/serve/runner_samples.cpp
    src/engine/sample_logs.cpp
    src/commands/log/stats.cpp
  PUBLIC_DEPS ardvex_common ardvex_records ardvex_control ardvex_worker ardvex_engine fmt::fmt
  PRIVATE_DEPS ardvex_dep_vendor)
target_include_directories(ardvex_log_commands PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")

ardvex_tests(ardvex_cli_tests
  SOURCES
    tests/log/sample_logs_test.cpp
    tests/log/stats_test.cpp
    tests/log/log_process_test.cpp
    tests/serve/serve_test_support.cpp
    tests/child_process.cpp
  DEPS ardvex_log_commands ardvex_test_support ardvex_dep_vendor PkgConfig::LIBZIP spdlog::spdlog)
target_include_directories(ardvex_cli_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests/serve")
add_dependencies(ardvex_cli_tests ardvex ardvex_test_models)
