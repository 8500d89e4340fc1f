# ardvex_probe_cmd: `probe`, the header probe of one local or remote GGUF
# file. Included from cli/CMakeLists.txt.
ardvex_library(ardvex_probe_cmd
  SOURCES
    src/commands/probe_cmd/probe_cmd.cpp
  PUBLIC_DEPS ardvex_common ardvex_command_error ardvex_worker ardvex_models ardvex_engine ardvex_dep_vendor fmt::fmt)
target_include_directories(ardvex_probe_cmd PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")

ardvex_tests(ardvex_cli_tests
  SOURCES
    tests/probe_cmd/probe_test.cpp
    tests/probe_cmd/probe_process_test.cpp
    tests/serve/serve_test_support.cpp
    tests/child_process.cpp
  DEPS ardvex_probe_cmd ardvex_serve ardvex_test_support ardvex_fake_hub ardvex_dep_ggml ardvex_dep_vendor)
target_include_directories(ardvex_cli_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests/serve")
target_compile_definitions(ardvex_cli_tests PRIVATE ARDVEX_LLAMA_MODELS_DIR="${ARDVEX_LLAMA_MODELS_DIR}")
add_dependencies(ardvex_cli_tests ardvex ardvex_test_models)
