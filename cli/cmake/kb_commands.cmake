# ardvex_kb_commands: the `kb` commands and the engine access of the
# indexing run and the search. Included from cli/CMakeLists.txt.
ardvex_library(ardvex_kb_commands
  SOURCES
    src/commands/kb/kb_cmd.cpp
    src/commands/kb/kb_search.cpp
    src/commands/kb/kb_engine.cpp
    src/commands/kb/kb_embed_model.cpp
  PUBLIC_DEPS ardvex_common ardvex_kb ardvex_control ardvex_worker ardvex_records ardvex_log_commands fmt::fmt
  PRIVATE_DEPS ardvex_dep_vendor)
target_include_directories(ardvex_kb_commands PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")

ardvex_tests(ardvex_cli_tests
  SOURCES
    tests/kb/kb_cmd_test.cpp
    tests/kb/kb_process_test.cpp
    tests/serve/serve_test_support.cpp
    tests/child_process.cpp
  DEPS ardvex_kb_commands ardvex_cli ardvex_test_support ardvex_test_library ardvex_dep_vendor spdlog::spdlog)
target_include_directories(ardvex_cli_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests/serve")
add_dependencies(ardvex_cli_tests ardvex ardvex_test_models)
