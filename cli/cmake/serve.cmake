# ardvex_serve: the server processes of `ardvex serve`: the front server with
# its reverse proxy and admin routes, the runner child and its supervision,
# and the pid file. The program plugs the inference side into the runner.
ardvex_library(ardvex_serve
  SOURCES
    src/serve/admin.cpp
    src/serve/mod/connection_server.cpp
    src/serve/health_probe.cpp
    src/serve/mod/host_check.cpp
    src/serve/mod/cors.cpp
    src/serve/http/frame.cpp
    src/serve/mod.cpp
    src/serve/pidfile.cpp
    src/serve/proxy.cpp
    src/serve/runner.cpp
    src/serve/runner/handle.cpp
    src/serve/runner/secret.cpp
    src/serve/runner/upload_route.cpp
    src/serve/proxy/upstream_http.cpp
    src/serve/proxy/upstream_pool.cpp
  PUBLIC_DEPS ardvex_common ardvex_worker ardvex_dep_httplib fmt::fmt
  PRIVATE_DEPS ardvex_dep_vendor ardvex_http)
target_include_directories(ardvex_serve PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")

if(TARGET GTest::gtest)
  ardvex_tests(ardvex_cli_tests
    SOURCES
      tests/serve/serve_test_support.cpp
      tests/serve/connection_server_test.cpp
      tests/serve/front_guard_test.cpp
      tests/serve/pidfile_test.cpp
      tests/serve/proxy_test.cpp
      tests/serve/proxy_pool_test.cpp
      tests/serve/front_test.cpp
      tests/serve/runner_test.cpp
      tests/serve/front_process_test.cpp
      tests/serve/runner_process_test.cpp
      tests/serve/end_to_end_process_test.cpp
      tests/serve/burst_process_test.cpp
      tests/serve/model_kinds_process_test.cpp
      tests/serve/long_conversation_process_test.cpp
      tests/serve/tool_loop_process_test.cpp
      tests/serve/image_chat_process_test.cpp
      tests/serve/client_content_process_test.cpp
      tests/serve/vision_library.cpp
      tests/serve/maker_template_process_test.cpp
      tests/serve/hostile_template_process_test.cpp
      tests/http/picture_fixtures.cpp
    DEPS ardvex_serve ardvex_http ardvex_test_support ardvex_test_library ardvex_fake_hub ardvex_dep_vendor
      ardvex_reference_renderer ardvex_dep_llama
      ZLIB::ZLIB PkgConfig::ARDVEX_PICTURE_CODECS)
  add_dependencies(ardvex_cli_tests ardvex ardvex_test_models)
endif()
