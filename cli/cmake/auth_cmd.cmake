# ardvex_auth_cmd: the `auth` commands over the cloud account client.
# Included from cli/CMakeLists.txt.
ardvex_library(ardvex_auth_cmd
  SOURCES
    src/commands/auth_cmd/auth_cmd.cpp
  PUBLIC_DEPS ardvex_common ardvex_command_error ardvex_cloud ardvex_records fmt::fmt)
target_include_directories(ardvex_auth_cmd PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")

ardvex_tests(ardvex_cli_tests
  SOURCES
    tests/auth_cmd/auth_cmd_test.cpp
    tests/auth_cmd/auth_process_test.cpp
    tests/serve/serve_test_support.cpp
    tests/child_process.cpp
  DEPS ardvex_auth_cmd ardvex_cli ardvex_test_support ardvex_fake_cloud ardvex_dep_vendor spdlog::spdlog)
target_include_directories(ardvex_cli_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests/serve")
add_dependencies(ardvex_cli_tests ardvex)
