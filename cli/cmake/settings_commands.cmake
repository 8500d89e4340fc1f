# ardvex_model_params: per-model parameter keys and views of `config model`.
# ardvex_settings_commands: `config`, `engine` and `volume`.
# Included from cli/CMakeLists.txt.
ardvex_library(ardvex_model_params
  SOURCES
    src/commands/config_cmd/model_params.cpp
  PUBLIC_DEPS ardvex_common ardvex_settings ardvex_worker ardvex_records fmt::fmt
  PRIVATE_DEPS ardvex_dep_vendor)
target_include_directories(ardvex_model_params PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")

ardvex_library(ardvex_settings_commands
  SOURCES
    src/commands/config_cmd/config_cmd.cpp
    src/commands/config_cmd/config_keys.cpp
    src/commands/config_cmd/model_params_cmd.cpp
    src/commands/config_cmd/models_dir_migrate.cpp
    src/engine/models_dir_move.cpp
    src/commands/engine_cmd/engine_cmd.cpp
    src/commands/volume_cmd/volume_cmd.cpp
  PUBLIC_DEPS ardvex_common ardvex_model_params ardvex_control ardvex_models ardvex_import_cmd fmt::fmt
  PRIVATE_DEPS ardvex_dep_vendor)
target_include_directories(ardvex_settings_commands PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")

ardvex_tests(ardvex_cli_tests
  SOURCES
    tests/settings/config_keys_test.cpp
    tests/settings/model_params_test.cpp
    tests/settings/config_process_test.cpp
    tests/settings/models_dir_move_process_test.cpp
    tests/settings/models_dir_move_hooks_test.cpp
    tests/settings/engine_volume_process_test.cpp
    tests/serve/serve_test_support.cpp
    tests/child_process.cpp
  DEPS ardvex_settings_commands ardvex_cli ardvex_test_support ardvex_test_library ardvex_dep_vendor spdlog::spdlog)
target_include_directories(ardvex_cli_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests/serve")
add_dependencies(ardvex_cli_tests ardvex)
