# Milliseconds per full-HD page of the OCR back end, by stage.
if(benchmark_FOUND AND TARGET ardvex_ocr_test_pages)
  add_executable(bench_onnx_ocr bench_onnx_ocr.cpp)
  target_compile_options(bench_onnx_ocr PRIVATE ${ARDVEX_WARNINGS})
  target_include_directories(bench_onnx_ocr PRIVATE "${PROJECT_SOURCE_DIR}/core/onnx/src")
  target_link_libraries(bench_onnx_ocr PRIVATE ardvex_onnx_ocr ardvex_ocr_test_pages benchmark::benchmark)
  target_compile_definitions(bench_onnx_ocr PRIVATE ARDVEX_OCR_MODELS_DIR="${ARDVEX_OCR_MODELS_DIR}")
  add_dependencies(bench_onnx_ocr ardvex_onnxruntime_copy)
endif()

# Exact lines and character error rate on small single lines, beside tesseract.
if(TARGET ardvex_ocr_test_pages)
  add_executable(compare_ocr_small_text compare_ocr_small_text.cpp)
  target_compile_options(compare_ocr_small_text PRIVATE ${ARDVEX_WARNINGS})
  target_link_libraries(compare_ocr_small_text PRIVATE ardvex_onnx_ocr ardvex_ocr_test_pages ardvex_common fmt::fmt)
  target_compile_definitions(compare_ocr_small_text PRIVATE ARDVEX_OCR_MODELS_DIR="${ARDVEX_OCR_MODELS_DIR}")
  add_dependencies(compare_ocr_small_text ardvex_onnxruntime_copy)
endif()

# Word and character accuracy on whole A4 pages, clean, turned, specked,
# blurred and as JPEG, beside tesseract.
if(TARGET ardvex_ocr_test_pages)
  add_executable(compare_ocr_pages compare_ocr_pages.cpp)
  target_compile_options(compare_ocr_pages PRIVATE ${ARDVEX_WARNINGS})
  target_link_libraries(compare_ocr_pages PRIVATE ardvex_onnx_ocr ardvex_ocr_test_pages opencv_imgcodecs ardvex_common fmt::fmt)
  target_compile_definitions(compare_ocr_pages PRIVATE ARDVEX_OCR_MODELS_DIR="${ARDVEX_OCR_MODELS_DIR}")
  add_dependencies(compare_ocr_pages ardvex_onnxruntime_copy)
endif()

# The same pages blurred, in two columns, with a table, turned further and
# photographed with a phone, beside tesseract.
if(TARGET ardvex_ocr_test_pages)
  add_executable(compare_ocr_photos compare_ocr_photos.cpp)
  target_compile_options(compare_ocr_photos PRIVATE ${ARDVEX_WARNINGS})
  target_link_libraries(compare_ocr_photos PRIVATE ardvex_onnx_ocr ardvex_ocr_test_pages opencv_imgcodecs ardvex_common fmt::fmt)
  target_compile_definitions(compare_ocr_photos PRIVATE ARDVEX_OCR_MODELS_DIR="${ARDVEX_OCR_MODELS_DIR}")
  add_dependencies(compare_ocr_photos ardvex_onnxruntime_copy)
endif()
