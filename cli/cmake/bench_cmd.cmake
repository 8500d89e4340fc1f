# ardvex_bench_cmd: `bench` (local and remote benchmarks), its record store
# and the list, export and compare views. Included from cli/CMakeLists.txt.
set(ARDVEX_PRODUCT_URL "https://ardvex.example" CACHE STRING "Web address printed at the end of a benchmark report")

# The built-in materials are committed files (bench/make_bench_materials.sh
# made them once) embedded in the program; their digests are pinned here so
# that a changed file cannot slip in under the same material version.
set(ARDVEX_BENCH_ASSETS_DIR "${CMAKE_CURRENT_SOURCE_DIR}/assets/bench")
set(_bench_materials
  "speech.mp3|bench_speech_mp3|b8fb6a899dbf10947eddf08f886a599689165d5be2cbe19ac5bb6052b772280e"
  "ocr-page.png|bench_ocr_page_png|5d7deaed207d1b6384122b9a5de085bf18b2100ccaa2368a95beec8fe0f4d400")
set(_bench_material_sources "")
foreach(material IN LISTS _bench_materials)
  string(REPLACE "|" ";" parts "${material}")
  list(GET parts 0 file)
  list(GET parts 1 symbol)
  list(GET parts 2 digest)
  set(source "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${source}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${ARDVEX_BENCH_ASSETS_DIR}/${file} -DOUTPUT=${source} -DSYMBOL=${symbol}
            -DSHA256=${digest} -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_file.cmake"
    DEPENDS "${ARDVEX_BENCH_ASSETS_DIR}/${file}" "${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_file.cmake"
    COMMENT "Embedding the bench material ${file}")
  list(APPEND _bench_material_sources "${source}")
endforeach()
file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/embedded")

ardvex_library(ardvex_bench_cmd
  SOURCES
    src/commands/bench/presets.cpp
    src/commands/bench/materials.cpp
    ${_bench_material_sources}
    src/commands/bench/store.cpp
    src/commands/bench/env_fingerprint.cpp
    src/commands/bench/rss_sampler.cpp
    src/commands/bench/remote.cpp
    src/commands/bench/bench_run.cpp
    src/commands/bench/views.cpp
  PUBLIC_DEPS ardvex_common ardvex_command_error ardvex_records ardvex_control ardvex_worker ardvex_dep_vendor fmt::fmt
  PRIVATE_DEPS ardvex_audio)
target_include_directories(ardvex_bench_cmd PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")
target_compile_definitions(ardvex_bench_cmd PRIVATE ARDVEX_PRODUCT_URL="${ARDVEX_PRODUCT_URL}")

ardvex_tests(ardvex_cli_tests
  SOURCES
    tests/bench/bench_views_test.cpp
    tests/bench/bench_store_test.cpp
    tests/bench/bench_remote_test.cpp
    tests/bench/bench_process_test.cpp
    tests/bench/bench_materials_test.cpp
    tests/serve/serve_test_support.cpp
    tests/child_process.cpp
  DEPS ardvex_bench_cmd ardvex_serve ardvex_test_support ardvex_test_library ardvex_ocr_test_pages ardvex_audio
       ardvex_dep_httplib ardvex_dep_vendor spdlog::spdlog)
target_include_directories(ardvex_cli_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests/serve")
add_dependencies(ardvex_cli_tests ardvex ardvex_test_models ardvex_asr_test_data)
target_compile_definitions(ardvex_cli_tests PRIVATE
  ARDVEX_DEPS_DIR="${ARDVEX_DEPS_DIR}"
  ARDVEX_BENCH_ASSETS_DIR="${ARDVEX_BENCH_ASSETS_DIR}"
  ARDVEX_OCR_MODELS_DIR="${ARDVEX_OCR_MODELS_DIR}"
  ARDVEX_ASR_TEST_DATA="${ARDVEX_ASR_TEST_DATA}")
