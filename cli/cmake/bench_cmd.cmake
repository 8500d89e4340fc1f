# ardvex_bench_cmd: `bench` (local and remote benchmarks), its record store
# and the list, export and compare views. Included from cli/CMakeLists.txt.
set(ARDVEX_PRODUCT_URL "https://ardvex.example" CACHE STRING "Web address printed at the end of a benchmark report")
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

ardvex_library(ardvex_bench_cmd
  SOURCES
    src/bench/presets.cpp
    src/bench/store.cpp
    src/bench/env_fingerprint.cpp
    src/bench/rss_sampler.cpp
    src/bench/remote.cpp
    src/bench/bench_run.cpp
    src/bench/views.cpp
  PUBLIC_DEPS ardvex_common ardvex_command_error ardvex_records ardvex_control ardvex_worker ardvex_dep_vendor fmt::fmt
  PRIVATE_DEPS OpenSSL::Crypto)
target_include_directories(ardvex_bench_cmd PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")
target_compile_definitions(ardvex_bench_cmd PRIVATE ARDVEX_PRODUCT_URL="${ARDVEX_PRODUCT_URL}")

ardvex_tests(ardvex_bench_cmd_tests
  SOURCES
    tests/bench/bench_views_test.cpp
    tests/bench/bench_store_test.cpp
    tests/bench/bench_remote_test.cpp
    tests/bench/bench_process_test.cpp
    tests/serve/serve_test_support.cpp
    tests/child_process.cpp
  DEPS ardvex_bench_cmd ardvex_serve ardvex_test_support ardvex_test_library ardvex_dep_httplib ardvex_dep_vendor spdlog::spdlog)
target_include_directories(ardvex_bench_cmd_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests/serve")
add_dependencies(ardvex_bench_cmd_tests ardvex ardvex_test_models)
target_compile_definitions(ardvex_bench_cmd_tests PRIVATE ARDVEX_DEPS_DIR="${ARDVEX_DEPS_DIR}")
