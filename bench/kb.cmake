# Knowledge-base search: latency of keyword, vector and hybrid search over
# 100k chunks against SQLite FTS5 alone and a brute-force float32 scan.
add_executable(compare_kb_search compare_kb_search.cpp)
target_compile_options(compare_kb_search PRIVATE ${ARDVEX_WARNINGS})
target_link_libraries(compare_kb_search PRIVATE ardvex_kb SQLite::SQLite3 fmt::fmt)
