# ardvex_library_cmd: `download` (with its prechecks and the frontier gate)
# and `list` (filters, sorts and entry records). Included from
# cli/CMakeLists.txt.
ardvex_library(ardvex_library_cmd
  SOURCES
    src/commands/download_cmd/download_cmd.cpp
    src/commands/list_cmd/list_select.cpp
    src/commands/list_cmd/list_entries.cpp
    src/commands/list_cmd/list_cmd.cpp
  PUBLIC_DEPS ardvex_common ardvex_command_error ardvex_worker ardvex_models ardvex_records ardvex_log_commands
              ardvex_dep_vendor fmt::fmt)
target_include_directories(ardvex_library_cmd PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")

ardvex_tests(ardvex_cli_tests
  SOURCES
    tests/library/download_cmd_test.cpp
    tests/library/list_select_test.cpp
    tests/library/catalog_refresh_test.cpp
    tests/library/library_process_test.cpp
    tests/serve/serve_test_support.cpp
    tests/child_process.cpp
  DEPS ardvex_library_cmd ardvex_store_cmd ardvex_cli ardvex_kb ardvex_test_support ardvex_test_library ardvex_fake_hub
       ardvex_dep_httplib ardvex_dep_vendor spdlog::spdlog)
target_include_directories(ardvex_cli_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests/serve")
add_dependencies(ardvex_cli_tests ardvex ardvex_test_models)
