# What keeps a cold build affordable on a small machine:
#
# - Precompiled headers. Nearly every file pulls in the standard library, fmt,
#   spdlog and the JSON library, and every test file GoogleTest too; parsing
#   them once per flag set instead of once per file is most of the saving.
#   A handful of carrier targets build the headers (a .gch is close to 200 MB,
#   so one per flag set, not one per target) and the tree's targets reuse
#   them, chosen after configuring by their final flags (ardvex_use_shared_pch).
# - Unity builds of the libraries: a batch of their files is compiled as one,
#   so the templates they share (JSON, fmt, the record codecs) are
#   instantiated and optimised once per batch. A file whose file-local names
#   clash with a neighbour's stays out of the batches (ardvex_unity_exceptions).
# - Unity builds of the test programs too: their files share most of their
#   templates (GoogleTest, the records, the HTTP client), and a batch of six
#   compiles in the time of two files on their own.
# - Test programs are compiled with -Og: they run in seconds either way, and
#   their GoogleTest and JSON templates cost a third less to compile.
# - Line tables only (-g1) for the programs, none for the test code: full
#   debug information was a third of the compiler's time and most of the
#   programs' size, and a crash's backtrace still names file and line.
#   A Debug build has it all.
# - A faster linker where the machine has one: each test program links most
#   of the tree with its debug information.

include(CheckLinkerFlag)

# The shared headers, in the order the carriers include them.
set(ARDVEX_PCH_HEADERS
  <algorithm>
  <array>
  <atomic>
  <chrono>
  <cstddef>
  <cstdint>
  <cstring>
  <expected>
  <filesystem>
  <fstream>
  <functional>
  <map>
  <memory>
  <mutex>
  <optional>
  <set>
  <span>
  <sstream>
  <string>
  <string_view>
  <thread>
  <unordered_map>
  <utility>
  <variant>
  <vector>
  <fmt/format.h>
  <spdlog/spdlog.h>
  <nlohmann/json.hpp>)
set(ARDVEX_TEST_PCH_HEADERS ${ARDVEX_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

set(ARDVEX_TEST_OPTIMIZATION -Og $<$<CONFIG:RelWithDebInfo>:-g0>)
add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)

# ardvex_pch_carrier(<name> <kind> <pic> <openmp>): a target whose only job is
# to build the headers of <kind> (library|test) with the flags of its users.
function(ardvex_pch_carrier name kind pic openmp)
  add_library(${name} STATIC "${PROJECT_SOURCE_DIR}/cmake/pch_carrier.cpp")
  target_link_libraries(${name} PRIVATE fmt::fmt spdlog::spdlog ardvex_dep_vendor)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ${pic})
  # -Wpedantic and -fopenmp change predefined macros, so they must match the users.
  target_compile_options(${name} PRIVATE ${ARDVEX_WARNINGS})
  if(openmp)
    target_link_libraries(${name} PRIVATE OpenMP::OpenMP_CXX)
  endif()
  if(kind STREQUAL "test")
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock)
    target_compile_options(${name} PRIVATE ${ARDVEX_TEST_OPTIMIZATION})
    target_precompile_headers(${name} PRIVATE ${ARDVEX_TEST_PCH_HEADERS})
  else()
    target_precompile_headers(${name} PRIVATE ${ARDVEX_PCH_HEADERS})
  endif()
endfunction()

# ardvex_links_openmp(<target> <var>): whether <target> compiles with OpenMP's
# flags, which reach it through the usage requirements of what it links.
function(ardvex_links_openmp target var)
  set(found OFF)
  set(seen "")
  get_target_property(queue ${target} LINK_LIBRARIES)
  while(queue)
    list(POP_FRONT queue item)
    if(NOT item OR item IN_LIST seen OR NOT TARGET "${item}")
      continue()
    endif()
    list(APPEND seen "${item}")
    if(item STREQUAL "OpenMP::OpenMP_CXX")
      set(found ON)
      break()
    endif()
    get_target_property(next "${item}" INTERFACE_LINK_LIBRARIES)
    if(next)
      # $<LINK_ONLY:...> entries carry no compile flags.
      list(FILTER next EXCLUDE REGEX "^\\$<LINK_ONLY:")
      list(APPEND queue ${next})
    endif()
  endwhile()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# ardvex_use_shared_pch(<dir>): every target under <dir> marked with the
# ARDVEX_PCH property (library|test) reuses the carrier made for its kind,
# code model and OpenMP use. Runs once the targets' properties are final.
function(ardvex_use_shared_pch dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(kind ${target} ARDVEX_PCH)
    if(NOT kind)
      continue()
    endif()
    get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "SHARED_LIBRARY|MODULE_LIBRARY" OR pic)
      set(pic ON)
    else()
      set(pic OFF)
    endif()
    ardvex_links_openmp(${target} openmp)
    set(carrier "ardvex_pch_${kind}")
    if(pic)
      string(APPEND carrier "_pic")
    endif()
    if(openmp)
      string(APPEND carrier "_openmp")
    endif()
    if(NOT TARGET ${carrier})
      ardvex_pch_carrier(${carrier} ${kind} ${pic} ${openmp})
    endif()
    # The same macros as the carrier, or the compiler would refuse its headers.
    target_link_libraries(${target} PRIVATE fmt::fmt spdlog::spdlog ardvex_dep_vendor)
    target_precompile_headers(${target} REUSE_FROM ${carrier})
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    ardvex_use_shared_pch("${subdir}")
  endforeach()
endfunction()

# Files whose file-local helpers share a name with another file of their
# library, and libraries with many such files, are compiled on their own.
# A new clash shows as "redefinition of ... {anonymous}::<name>" in a
# Unity/unity_N_cxx.cxx: rename the helper or add its file here.
function(ardvex_unity_exceptions)
  set(skip
    # Each names its log target, its failure helper or a small text helper
    # as its neighbours do.
    ardvex_models core/models/src/backend_index/backend_manifest.cpp
    ardvex_models core/models/src/doctor/store_doctor.cpp
    ardvex_models core/models/src/download/repo_download.cpp
    ardvex_models core/models/src/fetch/download_target.cpp
    ardvex_models core/models/src/fetch/fetch_model.cpp
    ardvex_models core/models/src/fetch/hub_pin.cpp
    ardvex_models core/models/src/fetch/parts_group.cpp
    ardvex_models core/models/src/fetch/space_reservations.cpp
    ardvex_models core/models/src/fetch/stale_downloads.cpp
    ardvex_models core/models/src/lib/models_root.cpp
    ardvex_models core/models/src/migrate/models_dir_migration.cpp
    ardvex_models core/models/src/registry/catalog_predicates.cpp
    ardvex_models core/models/src/registry/catalog_refresh.cpp
    ardvex_models core/models/src/registry/policy.cpp
    ardvex_models core/models/src/registry/store_files.cpp
    ardvex_models core/models/src/remote_probe/probe_target.cpp
    ardvex_models core/models/src/store/store_installed.cpp
    ardvex_models core/models/src/store/store_leftovers.cpp
    ardvex_models core/models/src/store/store_migration.cpp
    ardvex_models core/models/src/store/store_remove.cpp
    ardvex_common core/common/src/platform/tcp.cpp
    # Each carries its own private copy of the image decoder.
    ardvex_common core/common/src/picture_pixels.cpp
    ardvex_common core/common/src/small_picture_formats.cpp
    ardvex_engine core/llamacpp/src/media.cpp
    ardvex_engine core/llamacpp/src/model_cell.cpp
    ardvex_protocol core/protocol/src/parsers/grounding_tags.cpp
    ardvex_protocol core/protocol/src/parsers/layout_tags.cpp
    # Oniguruma's and ICU's headers declare OnigUChar differently.
    ardvex_onnx core/onnx/src/regex/onig_regex.cpp
    ardvex_audio core/audio/src/m4a.cpp
    ardvex_diarization diarization/src/clustering/cluster_chunks.cpp
    ardvex_worker cli/src/serve/worker/jobs.cpp
    ardvex_worker cli/src/serve/worker/load.cpp
    ardvex_http cli/src/serve/openai/diarize.cpp
    ardvex_http cli/src/serve/ocr.cpp
    ardvex_http cli/src/serve/http/route_helpers.cpp
    ardvex_messages cli/src/serve/responses.cpp
    ardvex_serve cli/src/serve/runner/handle.cpp
    ardvex_control cli/src/commands/run/file_run.cpp
    ardvex_control cli/src/engine/model_run.cpp
    ardvex_gpu_child cli/src/engine/gpu_discovery_refresh.cpp
    ardvex_settings_commands cli/src/commands/config_cmd/models_dir_migrate.cpp
    ardvex_bench_cmd cli/src/commands/bench/remote.cpp
    ardvex_bench_cmd cli/src/commands/bench/views.cpp
    # The sampler's steps take nucleus_shared.hpp's names with a using-directive,
    # which must not reach the files batched after them.
    ardvex_engine core/llamacpp/src/nucleus.cpp
    ardvex_engine core/llamacpp/src/nucleus_copy.cpp
    ardvex_engine core/llamacpp/src/nucleus_draw.cpp
    ardvex_engine core/llamacpp/src/nucleus_gather.cpp
    ardvex_engine core/llamacpp/src/nucleus_llama_order.cpp
    ardvex_engine core/llamacpp/src/nucleus_passes.cpp
    ardvex_engine core/llamacpp/src/nucleus_plan.cpp
    ardvex_engine core/llamacpp/src/nucleus_softmax_sum.cpp
    ardvex_engine core/llamacpp/src/nucleus_whole_list.cpp
    # Classes of their own that hold file-local types: inside a batch the
    # compiler takes them for header classes (-Wsubobject-linkage).
    ardvex_onnx core/onnx/src/tokenizer/tokenizer.cpp
    ardvex_serve cli/src/serve/mod/connection_server.cpp)
  while(skip)
    list(POP_FRONT skip target file)
    set_source_files_properties("${PROJECT_SOURCE_DIR}/${file}" TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endwhile()
  # GCC 12 sees an out-of-bounds copy in a string concatenation here only
  # when the shared headers come precompiled (-Warray-bounds, a false alarm).
  set_source_files_properties("${PROJECT_SOURCE_DIR}/core/models/src/registry/store_records.cpp"
    TARGET_DIRECTORY ardvex_models PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# lld links the test programs several times faster than the default linker;
# gold is part of binutils and still faster.
check_linker_flag(CXX "-fuse-ld=lld" ARDVEX_HAVE_LLD)
if(ARDVEX_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
else()
  check_linker_flag(CXX "-fuse-ld=gold" ARDVEX_HAVE_GOLD)
  if(ARDVEX_HAVE_GOLD)
    add_link_options(-fuse-ld=gold)
  endif()
endif()
