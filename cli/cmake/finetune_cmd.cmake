# ardvex_finetune_cmd: the `finetune` commands over the fine-tuning client.
# Included from cli/CMakeLists.txt.
ardvex_library(ardvex_finetune_cmd
  SOURCES
    src/commands/finetune_cmd/finetune_cmd.cpp
    src/commands/finetune_cmd/finetune_download.cpp
  PUBLIC_DEPS ardvex_common ardvex_command_error ardvex_cloud ardvex_models ardvex_records fmt::fmt)
target_include_directories(ardvex_finetune_cmd PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")

ardvex_tests(ardvex_cli_tests
  SOURCES
    tests/finetune_cmd/finetune_cmd_test.cpp
    tests/finetune_cmd/finetune_process_test.cpp
    tests/serve/serve_test_support.cpp
    tests/child_process.cpp
  DEPS ardvex_finetune_cmd ardvex_cli ardvex_test_support ardvex_fake_cloud ardvex_tls_file_server
       ardvex_dep_vendor spdlog::spdlog)
target_include_directories(ardvex_cli_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests/serve")
add_dependencies(ardvex_cli_tests ardvex ardvex_test_models)
