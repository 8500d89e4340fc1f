if(benchmark_FOUND)
  add_executable(bench_protocol_render bench_protocol_render.cpp)
  target_link_libraries(bench_protocol_render PRIVATE ardvex_protocol benchmark::benchmark)
  target_compile_definitions(bench_protocol_render PRIVATE
    ARDVEX_QWEN3_TEMPLATE="${PROJECT_SOURCE_DIR}/core/protocol/tests/fixtures/qwen3.jinja")
endif()

if(benchmark_FOUND)
  add_executable(bench_engine_template_sandbox bench_engine_template_sandbox.cpp)
  target_link_libraries(bench_engine_template_sandbox PRIVATE ardvex_worker benchmark::benchmark)
  target_compile_definitions(bench_engine_template_sandbox PRIVATE
    ARDVEX_QWEN3_TEMPLATE="${PROJECT_SOURCE_DIR}/core/protocol/tests/fixtures/qwen3.jinja")
  add_dependencies(bench_engine_template_sandbox ardvex)
endif()
