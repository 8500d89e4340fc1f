# ardvex_backends: the `backends` command, the hidden backend-manifest and
# CUDA-prompt commands, the CUDA offer of `run` and the registration of the
# installed backends at start. Included from cli/CMakeLists.txt.
ardvex_library(ardvex_backends
  SOURCES
    src/engine/backends/cuda_choice.cpp
    src/engine/backends/backend_packages.cpp
  PUBLIC_DEPS ardvex_common ardvex_models ardvex_engine ardvex_control fmt::fmt
  PRIVATE_DEPS ardvex_dep_vendor)
target_include_directories(ardvex_backends PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")

ardvex_tests(ardvex_cli_tests
  SOURCES
    tests/backends/cuda_choice_test.cpp
    tests/backends/backends_process_test.cpp
    tests/child_process.cpp
  DEPS ardvex_backends ardvex_cli ardvex_test_support ardvex_fake_hub ardvex_dep_vendor)
add_dependencies(ardvex_cli_tests ardvex)
