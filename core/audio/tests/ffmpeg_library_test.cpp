#include "ffmpeg_library.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ardvex::audio {
namespace {

// The sonames follow the headers the decoder was compiled against.
TEST(AudioFfmpegLibrary, NamesFollowTheHeaders) {
  const auto names = ffmpeg_library_names();
  EXPECT_EQ(names.avformat, "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR));
  EXPECT_EQ(names.avcodec, "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR));
  EXPECT_EQ(names.avutil, "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR));
  EXPECT_EQ(names.swresample, "libswresample.so." + std::to_string(LIBSWRESAMPLE_VERSION_MAJOR));
  auto loaded = ffmpeg();
  ASSERT_TRUE(loaded) << loaded.error().context;
  EXPECT_NE((*loaded)->avformat_alloc_context, nullptr);
}

// An absent library or function is a clear Unsupported error naming it.
TEST(AudioFfmpegLibrary, AMissingLibraryOrFunctionIsNamed) {
  const auto real = ffmpeg_library_names();
  struct Case {
    FfmpegLibraryNames names;
    std::string named;
  };
  auto absent_codec = real;
  absent_codec.avcodec = "libavcodec.so.0-absent";
  // libz loads but holds none of avformat's functions.
  auto wrong_format = real;
  wrong_format.avformat = "libz.so.1";
  const Case cases[] = {{absent_codec, "libavcodec.so.0-absent"}, {wrong_format, "libz.so.1: "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    auto loaded = load_ffmpeg(c.names);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, AudioErrc::Unsupported);
    EXPECT_TRUE(loaded.error().context.starts_with("本机缺少 FFmpeg 库，无法解码 m4a/aac 音频: "))
        << loaded.error().context;
    EXPECT_NE(loaded.error().context.find(c.named), std::string::npos) << loaded.error().context;
  }
}

}  // namespace
}  // namespace ardvex::audio
