# ardvex_control: the control client of `serve stop|restart|sleep|status|
# load|sched`, the serve client that probes or starts a background server
# for other commands, and the one-shot `run`. Included from cli/CMakeLists.txt.
ardvex_library(ardvex_control
  SOURCES
    src/serve/control.cpp
    src/serve/control/request.cpp
    src/serve/serve_client.cpp
    src/engine/model_run.cpp
    src/commands/run/oneshot.cpp
    src/commands/run/file_run.cpp
    src/commands/run/history_rec.cpp
  PUBLIC_DEPS ardvex_common ardvex_command_error ardvex_serve ardvex_worker ardvex_history ardvex_dep_vendor ardvex_dep_httplib fmt::fmt
  PRIVATE_DEPS spdlog::spdlog)
target_include_directories(ardvex_control PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")

ardvex_tests(ardvex_cli_tests
  SOURCES
    tests/control/control_test.cpp
    tests/control/control_process_test.cpp
    tests/control/serve_client_test.cpp
    tests/control/oneshot_test.cpp
    tests/control/oneshot_process_test.cpp
    tests/control/hostile_header_process_test.cpp
    tests/control/model_trial_process_test.cpp
    tests/control/oversized_header_process_test.cpp
    tests/control/not_a_model_process_test.cpp
    tests/control/media_routes_process_test.cpp
    tests/control/ai_sdk_process_test.cpp
    tests/history_rec/history_rec_test.cpp
    tests/history_rec/history_rec_process_test.cpp
    tests/serve/serve_test_support.cpp
    tests/child_process.cpp
  DEPS ardvex_control ardvex_test_support ardvex_test_library ardvex_fake_hub ardvex_ocr_test_pages
       ardvex_diarization_test_support ardvex_audio spdlog::spdlog)
target_include_directories(ardvex_cli_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests/serve")
target_compile_definitions(ardvex_cli_tests PRIVATE
  ARDVEX_OCR_MODELS_DIR="${ARDVEX_OCR_MODELS_DIR}"
  ARDVEX_ASR_TEST_DATA="${ARDVEX_ASR_TEST_DATA}"
  ARDVEX_SDK_TESTS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/sdk"
  ARDVEX_AI_SDK_MODULES="${ARDVEX_DEPS_DIR}/node-ai-sdk/node_modules")
# The official OpenAI client's transcription test, when node and the client
# the bootstrap installed are present.
find_program(ARDVEX_NODE node)
if(ARDVEX_NODE AND EXISTS "${ARDVEX_DEPS_DIR}/node-sdk/node_modules/openai/package.json")
  target_compile_definitions(ardvex_cli_tests PRIVATE
    ARDVEX_NODE="${ARDVEX_NODE}" ARDVEX_NODE_SDK="${ARDVEX_DEPS_DIR}/node-sdk/node_modules")
endif()
# A leftover OCR module from another build, for the loader's refusal.
add_library(ardvex_other_build_ocr_module MODULE tests/control/other_build_ocr_module.cpp)
target_link_libraries(ardvex_other_build_ocr_module PRIVATE ardvex_onnx ardvex_engine)
target_compile_definitions(ardvex_cli_tests PRIVATE
  ARDVEX_OTHER_BUILD_OCR_MODULE="$<TARGET_FILE:ardvex_other_build_ocr_module>")
add_dependencies(ardvex_cli_tests ardvex ardvex_test_models ardvex_asr_test_data ardvex_other_build_ocr_module)
