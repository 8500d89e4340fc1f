# ardvex_messages: the Anthropic-style Messages routes and the Responses-style
# route of the runner: request mapping onto the worker's chat job and the
# answers and event streams of each style. Included from cli/CMakeLists.txt.
ardvex_library(ardvex_messages
  SOURCES
    src/serve/anthropic.cpp
    src/serve/anthropic_convert.cpp
    src/serve/anthropic_events.cpp
    src/serve/responses.cpp
    src/serve/responses_convert.cpp
    src/serve/responses_events.cpp
    src/serve/responses_sse.cpp
  PUBLIC_DEPS ardvex_http ardvex_worker ardvex_records ardvex_protocol ardvex_dep_vendor fmt::fmt)
target_include_directories(ardvex_messages PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")

if(TARGET GTest::gtest)
  ardvex_tests(ardvex_messages_tests
    SOURCES
      tests/messages/anthropic_convert_test.cpp
      tests/messages/anthropic_events_test.cpp
      tests/messages/responses_convert_test.cpp
      tests/messages/responses_events_test.cpp
      tests/messages/tool_link_test.cpp
      tests/messages/routes_process_test.cpp
      tests/http/api_server.cpp
    DEPS ardvex_messages ardvex_test_support)
  add_dependencies(ardvex_messages_tests ardvex_test_models)
endif()
