# ardvex_messages: the Anthropic-style Messages routes and the Responses-style
# route of the runner: request mapping onto the worker's chat job and the
# answers and event streams of each style. Included from cli/CMakeLists.txt.
ardvex_library(ardvex_messages
  SOURCES
    src/serve/anthropic.cpp
    src/serve/anthropic/convert.cpp
    src/serve/anthropic/events.cpp
    src/serve/responses.cpp
    src/serve/responses/convert.cpp
    src/serve/responses/events.cpp
    src/serve/responses/sse.cpp
  PUBLIC_DEPS ardvex_http ardvex_worker ardvex_records ardvex_protocol ardvex_dep_vendor fmt::fmt)
target_include_directories(ardvex_messages PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")

if(TARGET GTest::gtest)
  ardvex_tests(ardvex_cli_tests
    SOURCES
      tests/messages/anthropic_convert_test.cpp
      tests/messages/anthropic_events_test.cpp
      tests/messages/responses_convert_test.cpp
      tests/messages/responses_events_test.cpp
      tests/messages/tool_link_test.cpp
      tests/messages/routes_process_test.cpp
      tests/messages/request_controls_process_test.cpp
      tests/messages/request_members_process_test.cpp
      tests/http/api_server.cpp
    DEPS ardvex_messages ardvex_test_support)
  add_dependencies(ardvex_cli_tests ardvex_test_models)
endif()

# The official OpenAI client against a real `ardvex serve`, when node is on
# the machine and the bootstrap installed the client.
find_program(ARDVEX_NODE node)
set(ARDVEX_NODE_SDK "${ARDVEX_DEPS_DIR}/node-sdk/node_modules")
if(ARDVEX_NODE AND EXISTS "${ARDVEX_NODE_SDK}/openai/package.json")
  add_test(NAME ServeSdkProcess.OpenAiClientStreams
    COMMAND "${ARDVEX_NODE}" "${CMAKE_CURRENT_SOURCE_DIR}/tests/sdk/openai_sdk_test.js")
  set_tests_properties(ServeSdkProcess.OpenAiClientStreams PROPERTIES
    TIMEOUT 300
    ENVIRONMENT "NODE_PATH=${ARDVEX_NODE_SDK};ARDVEX_BIN=$<TARGET_FILE:ardvex>;ARDVEX_TEST_MODEL=${ARDVEX_TEST_MODELS_DIR}/tiny-qwen2.gguf")
  add_test(NAME ServeSdkProcess.OpenAiClientEmbedsManyTextsInEitherEncoding
    COMMAND "${ARDVEX_NODE}" "${CMAKE_CURRENT_SOURCE_DIR}/tests/sdk/openai_embeddings_test.js")
  set_tests_properties(ServeSdkProcess.OpenAiClientEmbedsManyTextsInEitherEncoding PROPERTIES
    TIMEOUT 300
    ENVIRONMENT "NODE_PATH=${ARDVEX_NODE_SDK};ARDVEX_BIN=$<TARGET_FILE:ardvex>;ARDVEX_EMBED_MODEL=${ARDVEX_TEST_MODELS_DIR}/tiny-bert.gguf")
endif()
