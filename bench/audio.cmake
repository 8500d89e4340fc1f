# Decoding speed of long MP3 and M4A recordings against ffmpeg.
add_executable(compare_audio_decode compare_audio_decode.cpp)
target_compile_options(compare_audio_decode PRIVATE ${ARDVEX_WARNINGS})
target_link_libraries(compare_audio_decode PRIVATE ardvex_audio ardvex_common fmt::fmt)
