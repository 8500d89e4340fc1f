# ardvex_http: the runner's HTTP API: request bodies and images, the
# OpenAI-style chat, embeddings, models and abilities routes, the runner's
# admin commands, error bodies and the request log. Included from
# cli/CMakeLists.txt.
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ARDVEX_PICTURE_CODECS REQUIRED IMPORTED_TARGET libwebp libtiff-4)

ardvex_library(ardvex_http
  SOURCES
    src/serve/http/error.cpp
    src/serve/http/api_routes.cpp
    src/serve/http/chat_wait.cpp
    src/serve/http/chat_controls.cpp
    src/serve/http/decode_budget.cpp
    src/serve/http/json_body.cpp
    src/serve/openai.cpp
    src/serve/openai/stream.cpp
    src/serve/openai/models.cpp
    src/serve/openai/transcriptions.cpp
    src/serve/openai/subtitles.cpp
    src/serve/openai/diarize.cpp
    src/serve/ocr.cpp
    src/serve/http/upload_form.cpp
    src/serve/http/request_image.cpp
    src/serve/http/attachment.cpp
    src/serve/http/content_refusal.cpp
    src/serve/http/response_store.cpp
    src/serve/http/route_helpers.cpp
    src/serve/runner/admin.cpp
  PUBLIC_DEPS ardvex_worker ardvex_records ardvex_models ardvex_dep_httplib ardvex_dep_vendor fmt::fmt
  PRIVATE_DEPS ardvex_common ZLIB::ZLIB ardvex_messages)
target_include_directories(ardvex_http PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")

ardvex_tests(ardvex_cli_tests
  SOURCES
    tests/http/api_server.cpp
    tests/http/body_test.cpp
    tests/http/response_store_test.cpp
    tests/http/decode_budget_test.cpp
    tests/http/image_test.cpp
    tests/http/image_route_test.cpp
    tests/http/picture_fixtures.cpp
    tests/worker/fake_backend.cpp
    tests/http/helpers_test.cpp
    tests/http/chat_test.cpp
    tests/http/client_gone_test.cpp
    tests/http/embeddings_test.cpp
    tests/http/models_test.cpp
    tests/http/scripted_test.cpp
    tests/http/audio_routes_test.cpp
  DEPS ardvex_http ardvex_test_support ardvex_dep_ggml ZLIB::ZLIB PkgConfig::ARDVEX_PICTURE_CODECS)
add_dependencies(ardvex_cli_tests ardvex_test_models ardvex_onnxruntime_copy)
