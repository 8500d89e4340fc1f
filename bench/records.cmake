if(benchmark_FOUND)
  add_executable(bench_records_parse bench_records_parse.cpp)
  target_link_libraries(bench_records_parse PRIVATE ardvex_records benchmark::benchmark)
endif()
