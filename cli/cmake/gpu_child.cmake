# ardvex_gpu_child: the `__gpu-discover` child with its parent side (time
# limit, staleness of the discovery cache) and the `__canary` child.
# Included from cli/CMakeLists.txt.
ardvex_library(ardvex_gpu_child
  SOURCES
    src/commands/gpu_child/canary.cpp
    src/commands/gpu_child/gpu_discover_child.cpp
    src/engine/gpu_discovery_refresh.cpp
  PUBLIC_DEPS ardvex_common ardvex_engine fmt::fmt
  PRIVATE_DEPS ardvex_dep_vendor)
target_include_directories(ardvex_gpu_child PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")

ardvex_tests(ardvex_cli_tests
  SOURCES
    tests/gpu_child/gpu_discover_test.cpp
    tests/gpu_child/canary_test.cpp
    tests/gpu_child/gpu_child_process_test.cpp
    tests/child_process.cpp
  DEPS ardvex_gpu_child ardvex_test_support ardvex_dep_vendor)
target_compile_definitions(ardvex_cli_tests PRIVATE
  ARDVEX_LLAMA_MODELS_DIR="${ARDVEX_LLAMA_MODELS_DIR}")
add_dependencies(ardvex_cli_tests ardvex ardvex_test_models)
