# Program behind compare_engine_generation.sh (plain, no Google Benchmark).
add_executable(bench_engine_generation bench_engine_generation.cpp)
target_link_libraries(bench_engine_generation PRIVATE ardvex_engine)
