# Program behind compare_engine_generation.sh (plain, no Google Benchmark).
add_executable(bench_engine_generation bench_engine_generation.cpp)
target_link_libraries(bench_engine_generation PRIVATE ardvex_engine)

# Decode after a saved prompt state against after a fresh evaluation, and
# the idle save's time (see the program's head).
add_executable(bench_prompt_cache_decode bench_prompt_cache_decode.cpp)
target_link_libraries(bench_prompt_cache_decode PRIVATE ardvex_engine)
