# Front server overhead: latency added and streaming rate through the relay.
add_executable(compare_front_latency compare_front_latency.cpp)
target_compile_options(compare_front_latency PRIVATE ${ARDVEX_WARNINGS})
target_link_libraries(compare_front_latency PRIVATE ardvex_serve ardvex_dep_vendor)

# What naming a model costs: the served file, an alias, "default", the model list.
add_executable(compare_model_names compare_model_names.cpp)
target_compile_options(compare_model_names PRIVATE ${ARDVEX_WARNINGS})
target_link_libraries(compare_model_names PRIVATE ardvex_serve ardvex_dep_vendor)

# How long 36,000 one-letter messages hold the worker: count_tokens, chat, Messages.
add_executable(compare_long_conversation compare_long_conversation.cpp)
target_compile_options(compare_long_conversation PRIVATE ${ARDVEX_WARNINGS})
target_link_libraries(compare_long_conversation PRIVATE ardvex_serve ardvex_test_support ardvex_dep_vendor)
