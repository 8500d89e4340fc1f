#include "ffmpeg_library.hpp"

#include <utility>

#include "ardvex/common/platform.hpp"

namespace ardvex::audio {
namespace {

constexpr std::string_view kFfmpegMissing = "本机缺少 FFmpeg 库，无法解码 m4a/aac 音频: ";

std::unexpected<AudioError> missing(const std::string& detail) {
  return fail(AudioErrc::Unsupported, std::string(kFfmpegMissing) + detail);
}

}  // namespace

FfmpegLibraryNames ffmpeg_library_names() {
  return {platform::versioned_library_name("avutil", LIBAVUTIL_VERSION_MAJOR),
          platform::versioned_library_name("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
          platform::versioned_library_name("avcodec", LIBAVCODEC_VERSION_MAJOR),
          platform::versioned_library_name("avformat", LIBAVFORMAT_VERSION_MAJOR)};
}

AudioResult<Ffmpeg> load_ffmpeg(const FfmpegLibraryNames& names) {
  struct Loaded {
    platform::SharedLibrary avutil, swresample, avcodec, avformat;
  } loaded;
  for (auto [library, name] :
       {std::pair{&loaded.avutil, &names.avutil}, std::pair{&loaded.swresample, &names.swresample},
        std::pair{&loaded.avcodec, &names.avcodec}, std::pair{&loaded.avformat, &names.avformat}}) {
    auto opened = platform::SharedLibrary::open(*name);
    if (!opened) return missing(opened.error());
    *library = std::move(*opened);
  }

  Ffmpeg api;
#define ARDVEX_FFMPEG_RESOLVE(library, function)                    \
  if (auto found = loaded.library.symbol(#function); !found) {      \
    return missing(names.library + ": " + found.error());           \
  } else {                                                          \
    api.function = reinterpret_cast<decltype(&::function)>(*found); \
  }
  ARDVEX_FFMPEG_FUNCTIONS(ARDVEX_FFMPEG_RESOLVE)
#undef ARDVEX_FFMPEG_RESOLVE

  loaded.avutil.leak();
  loaded.swresample.leak();
  loaded.avcodec.leak();
  loaded.avformat.leak();
  return api;
}

AudioResult<const Ffmpeg*> ffmpeg() {
  static const AudioResult<Ffmpeg> loaded = load_ffmpeg(ffmpeg_library_names());
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace ardvex::audio
