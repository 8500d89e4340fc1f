# Download throughput from the fake hub on loopback against curl.
add_executable(compare_download_throughput compare_download_throughput.cpp)
target_compile_options(compare_download_throughput PRIVATE ${ARDVEX_WARNINGS})
target_link_libraries(compare_download_throughput PRIVATE ardvex_models ardvex_fake_hub)
