# Milliseconds per full-HD page of the OCR back end, by stage.
if(benchmark_FOUND AND TARGET ardvex_ocr_test_pages)
  add_executable(bench_onnx_ocr bench_onnx_ocr.cpp)
  target_compile_options(bench_onnx_ocr PRIVATE ${ARDVEX_WARNINGS})
  target_include_directories(bench_onnx_ocr PRIVATE "${PROJECT_SOURCE_DIR}/core/onnx/src")
  target_link_libraries(bench_onnx_ocr PRIVATE ardvex_onnx_ocr ardvex_ocr_test_pages benchmark::benchmark)
  target_compile_definitions(bench_onnx_ocr PRIVATE ARDVEX_OCR_MODELS_DIR="${ARDVEX_OCR_MODELS_DIR}")
  add_dependencies(bench_onnx_ocr ardvex_onnxruntime_copy)
endif()
