# Round trip of one job through the inference worker's queue.
if(benchmark_FOUND)
  add_executable(bench_worker_queue bench_worker_queue.cpp)
  target_compile_options(bench_worker_queue PRIVATE ${ARDVEX_WARNINGS})
  target_link_libraries(bench_worker_queue PRIVATE ardvex_worker benchmark::benchmark)
endif()
