# The program that draws the built-in OCR page of `ardvex bench`; run by
# make_bench_materials.sh, never by the build.
if(TARGET ardvex_ocr_test_pages)
  add_executable(make_bench_page make_bench_page.cpp)
  target_compile_options(make_bench_page PRIVATE ${ARDVEX_WARNINGS})
  target_link_libraries(make_bench_page PRIVATE ardvex_ocr_test_pages opencv_core opencv_imgproc opencv_imgcodecs)
  set_target_properties(make_bench_page PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
