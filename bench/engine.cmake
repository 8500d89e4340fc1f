# Program behind compare_engine_generation.sh (plain, no Google Benchmark).
add_executable(bench_engine_generation bench_engine_generation.cpp)
target_link_libraries(bench_engine_generation PRIVATE ardvex_engine)

# Decode after a saved prompt state against after a fresh evaluation, and
# the idle save's time (see the program's head).
add_executable(bench_prompt_cache_decode bench_prompt_cache_decode.cpp)
target_link_libraries(bench_prompt_cache_decode PRIVATE ardvex_engine)

# One pick of the engine's sampler against llama.cpp's chain (see the program's head).
if(benchmark_FOUND)
  add_executable(bench_engine_sampling bench_engine_sampling.cpp)
  target_compile_options(bench_engine_sampling PRIVATE ${ARDVEX_WARNINGS})
  target_include_directories(bench_engine_sampling PRIVATE "${PROJECT_SOURCE_DIR}/core/llamacpp/src")
  target_link_libraries(bench_engine_sampling PRIVATE ardvex_engine ardvex_dep_llama benchmark::benchmark)
endif()
