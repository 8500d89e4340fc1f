# Imported targets for the dependencies that scripts/bootstrap caches outside
# the checkout. ARDVEX_DEPS_DIR points at the bootstrap's "current" folder.
set(ARDVEX_DEPS_DIR "$ENV{HOME}/.cache/ardvex-deps/current" CACHE PATH "Folder prepared by scripts/bootstrap")
if(NOT EXISTS "${ARDVEX_DEPS_DIR}/llama-build/.ardvex-ok")
  message(FATAL_ERROR "Dependencies missing in ${ARDVEX_DEPS_DIR}: run scripts/bootstrap first")
endif()

set(LLAMA_SRC "${ARDVEX_DEPS_DIR}/llama-src")
set(LLAMA_BUILD "${ARDVEX_DEPS_DIR}/llama-build")
file(REAL_PATH "${LLAMA_SRC}" LLAMA_SRC)
file(REAL_PATH "${LLAMA_BUILD}" LLAMA_BUILD)

find_package(Threads REQUIRED)
find_package(OpenMP REQUIRED)

function(ardvex_import_static name archive)
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION "${archive}")
endfunction()

ardvex_import_static(ardvex_dep_ggml_base "${LLAMA_BUILD}/ggml/src/libggml-base.a")
ardvex_import_static(ardvex_dep_ggml_cpu "${LLAMA_BUILD}/ggml/src/libggml-cpu.a")
ardvex_import_static(ardvex_dep_ggml "${LLAMA_BUILD}/ggml/src/libggml.a")
ardvex_import_static(ardvex_dep_llama "${LLAMA_BUILD}/src/libllama.a")
ardvex_import_static(ardvex_dep_llama_common_base "${LLAMA_BUILD}/common/libllama-common-base.a")
ardvex_import_static(ardvex_dep_llama_common "${LLAMA_BUILD}/common/libllama-common.a")
ardvex_import_static(ardvex_dep_mtmd "${LLAMA_BUILD}/tools/mtmd/libmtmd.a")
ardvex_import_static(ardvex_dep_httplib "${LLAMA_BUILD}/vendor/cpp-httplib/libcpp-httplib.a")
# The digests mtmd gives decoded media.
ardvex_import_static(ardvex_dep_vendor_hash "${LLAMA_BUILD}/vendor/hash/libvendor-hash.a")

# Third-party headers shipped in the llama.cpp tree: nlohmann/json, cpp-httplib,
# miniaudio, stb. The project uses these copies everywhere so that one version
# of each is compiled in.
add_library(ardvex_dep_vendor INTERFACE)
target_include_directories(ardvex_dep_vendor SYSTEM INTERFACE "${LLAMA_SRC}/vendor")

set_target_properties(ardvex_dep_ggml_base PROPERTIES INTERFACE_LINK_LIBRARIES "Threads::Threads;OpenMP::OpenMP_CXX;m;dl")
set_target_properties(ardvex_dep_ggml_cpu PROPERTIES INTERFACE_LINK_LIBRARIES "ardvex_dep_ggml_base;OpenMP::OpenMP_CXX")
set_target_properties(ardvex_dep_ggml PROPERTIES
  INTERFACE_LINK_LIBRARIES "ardvex_dep_ggml_cpu;ardvex_dep_ggml_base"
  INTERFACE_INCLUDE_DIRECTORIES "${LLAMA_SRC}/ggml/include")
set_target_properties(ardvex_dep_llama PROPERTIES
  INTERFACE_LINK_LIBRARIES "ardvex_dep_ggml"
  INTERFACE_INCLUDE_DIRECTORIES "${LLAMA_SRC}/include")
set_target_properties(ardvex_dep_httplib PROPERTIES
  INTERFACE_LINK_LIBRARIES "Threads::Threads;ardvex_dep_vendor"
  INTERFACE_COMPILE_DEFINITIONS "CPPHTTPLIB_FORM_URL_ENCODED_PAYLOAD_MAX_LENGTH=1048576;CPPHTTPLIB_LISTEN_BACKLOG=512;CPPHTTPLIB_REQUEST_URI_MAX_LENGTH=32768;CPPHTTPLIB_TCP_NODELAY=1")
set_target_properties(ardvex_dep_llama_common_base PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${LLAMA_SRC}/common")
set_target_properties(ardvex_dep_llama_common PROPERTIES
  INTERFACE_LINK_LIBRARIES "ardvex_dep_llama_common_base;ardvex_dep_llama;ardvex_dep_httplib;ardvex_dep_vendor"
  INTERFACE_INCLUDE_DIRECTORIES "${LLAMA_SRC}/common")
set_target_properties(ardvex_dep_mtmd PROPERTIES
  INTERFACE_LINK_LIBRARIES "ardvex_dep_llama;ardvex_dep_vendor_hash;ardvex_dep_vendor"
  INTERFACE_INCLUDE_DIRECTORIES "${LLAMA_SRC}/tools/mtmd")

# llama.cpp's own tools, for the benchmark comparisons.
set(ARDVEX_LLAMA_BENCH "${LLAMA_BUILD}/bin/llama-bench" CACHE INTERNAL "")
set(ARDVEX_LLAMA_MODELS_DIR "${LLAMA_SRC}/models" CACHE INTERNAL "")

# ONNX Runtime: headers only at build time; the library is loaded with dlopen.
add_library(ardvex_dep_onnxruntime_headers INTERFACE)
target_include_directories(ardvex_dep_onnxruntime_headers SYSTEM INTERFACE "${ARDVEX_DEPS_DIR}/onnxruntime-include")
file(REAL_PATH "${ARDVEX_DEPS_DIR}/onnxruntime-lib" ARDVEX_ONNXRUNTIME_LIB_DIR)
set(ARDVEX_ONNXRUNTIME_LIBRARY "${ARDVEX_ONNXRUNTIME_LIB_DIR}/libonnxruntime.so.1" CACHE INTERNAL "")

# BLAKE3 from Debian's unstable suite, unpacked into the dependency cache.
file(REAL_PATH "${ARDVEX_DEPS_DIR}/sid-usr" ARDVEX_SID_USR)
add_library(ardvex_dep_blake3 SHARED IMPORTED GLOBAL)
set_target_properties(ardvex_dep_blake3 PROPERTIES
  IMPORTED_LOCATION "${ARDVEX_SID_USR}/lib/x86_64-linux-gnu/libblake3.so.0"
  INTERFACE_INCLUDE_DIRECTORIES "${ARDVEX_SID_USR}/include")

# Debian packages.
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(CLI11 REQUIRED)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(ONIG REQUIRED IMPORTED_TARGET oniguruma)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
find_package(benchmark QUIET)
