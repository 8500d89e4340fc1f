# Download throughput from the fake hub on loopback against curl.
add_executable(compare_download_throughput compare_download_throughput.cpp)
target_compile_options(compare_download_throughput PRIVATE ${ARDVEX_WARNINGS})
target_link_libraries(compare_download_throughput PRIVATE ardvex_models ardvex_fake_hub)

# An interrupted download resumed from the fake hub: bytes kept against
# bytes fetched again.
add_executable(compare_download_resume compare_download_resume.cpp)
target_compile_options(compare_download_resume PRIVATE ${ARDVEX_WARNINGS})
target_link_libraries(compare_download_resume PRIVATE ardvex_models ardvex_fake_hub)
