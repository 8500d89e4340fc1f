# ardvex_worker: the inference worker and its job queue, the model directory
# over the catalog, store and registries, model resolution and loading,
# parameter merges, the memory guard, the fit estimate and the capability
# matrix. Included from cli/CMakeLists.txt.
ardvex_library(ardvex_worker
  SOURCES
    src/engine/abilities.cpp
    src/engine/fit.cpp
    src/engine/last_load_error.cpp
    src/engine/memguard.cpp
    src/serve/worker/image_ability.cpp
    src/serve/resolve.cpp
    src/serve/http/model_name.cpp
    src/engine/resolution/directory.cpp
    src/engine/resolution/model_overrides.cpp
    src/engine/resolution/params.cpp
    src/engine/resolution/registry.cpp
    src/engine/resolution/store_directory.cpp
    src/engine/resolution/fetch_display.cpp
    src/engine/resolution/resolved_model.cpp
    src/serve/worker.cpp
    src/engine/engine_bridge.cpp
    src/engine/sandbox/render_call.cpp
    src/engine/sandbox/render_frames.cpp
    src/engine/sandbox/sandbox_child.cpp
    src/engine/sandbox/sandbox_limits.cpp
    src/engine/sandbox/template_sandbox.cpp
    src/serve/worker/jobs.cpp
    src/serve/worker/answer_grammar.cpp
    src/serve/worker/audio_jobs.cpp
    src/serve/worker/load.cpp
    src/serve/worker/messages.cpp
    src/serve/worker/queue.cpp
    src/serve/worker/state.cpp
    src/serve/worker/wedge_watch.cpp
  PUBLIC_DEPS ardvex_common ardvex_command_error ardvex_model_trial ardvex_settings ardvex_models ardvex_records ardvex_protocol ardvex_engine ardvex_audio
              ardvex_onnx ardvex_onnx_asr ardvex_onnx_ocr_loader ardvex_diarization
              ardvex_dep_vendor fmt::fmt
  PRIVATE_DEPS spdlog::spdlog)
target_include_directories(ardvex_worker PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")

ardvex_tests(ardvex_cli_tests
  SOURCES
    tests/worker/abilities_test.cpp
    tests/worker/channel_test.cpp
    tests/worker/fake_backend.cpp
    tests/worker/fit_test.cpp
    tests/worker/image_ability_test.cpp
    tests/worker/memguard_test.cpp
    tests/resolution/params_test.cpp
    tests/resolution/registry_test.cpp
    tests/worker/resolve_test.cpp
    tests/resolution/store_directory_test.cpp
    tests/resolution/resolved_model_test.cpp
    tests/worker/worker_fake_test.cpp
    tests/worker/worker_real_test.cpp
    tests/worker/worker_state_test.cpp
    tests/worker/wedge_watch_process_test.cpp
    tests/sandbox/template_sandbox_process_test.cpp
  DEPS ardvex_worker ardvex_test_support ardvex_test_library ardvex_dep_ggml spdlog::spdlog)
add_dependencies(ardvex_cli_tests ardvex ardvex_test_models)
