# Front server overhead: latency added and streaming rate through the relay.
add_executable(compare_front_latency compare_front_latency.cpp)
target_compile_options(compare_front_latency PRIVATE ${ARDVEX_WARNINGS})
target_link_libraries(compare_front_latency PRIVATE ardvex_serve ardvex_dep_vendor)
