# ardvex_import_cmd: `import scan|add|list|ignore|set-capability` and the
# import registries of the profile. Included from cli/CMakeLists.txt.
ardvex_library(ardvex_import_cmd
  SOURCES
    src/engine/import_registry.cpp
    src/engine/import_verdict.cpp
    src/engine/import_backfill.cpp
    src/commands/import_cmd/import_cmd.cpp
  PUBLIC_DEPS ardvex_common ardvex_command_error ardvex_models ardvex_records ardvex_engine ardvex_model_trial fmt::fmt
  PRIVATE_DEPS ardvex_dep_vendor)
target_include_directories(ardvex_import_cmd PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")

ardvex_tests(ardvex_cli_tests
  SOURCES
    tests/import_cmd/registry_test.cpp
    tests/import_cmd/import_cmd_test.cpp
    tests/import_cmd/import_process_test.cpp
    tests/serve/serve_test_support.cpp
    tests/child_process.cpp
  DEPS ardvex_import_cmd ardvex_cli ardvex_control ardvex_test_support ardvex_test_library ardvex_dep_vendor spdlog::spdlog)
target_include_directories(ardvex_cli_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests/serve")
add_dependencies(ardvex_cli_tests ardvex ardvex_test_models)
