# Diarization clustering: peak memory of the post-inference stage on a
# three-hour synthetic embedding set, against a stated bound.
if(TARGET ardvex_diarization)
  add_executable(bench_diarization_cluster_memory bench_diarization_cluster_memory.cpp)
  target_compile_options(bench_diarization_cluster_memory PRIVATE ${ARDVEX_WARNINGS})
  target_link_libraries(bench_diarization_cluster_memory PRIVATE ardvex_diarization fmt::fmt)
endif()
