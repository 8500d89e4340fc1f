if(benchmark_FOUND)
  add_executable(bench_models_catalog bench_models_catalog.cpp)
  target_link_libraries(bench_models_catalog PRIVATE ardvex_models benchmark::benchmark)
endif()
