// FFmpeg's functions for the MP4 audio decoder, loaded on first use. Linking
// FFmpeg would make every start of the program load it and its hundred-odd
// dependencies, which costs a command like `list` several times its own
// work; only a process that decodes MP4 audio pays for it now. The layouts
// and macros come from the development headers, and the libraries are opened
// by the major versions those headers declare, so the two always agree.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <span>
#include <string>

#include "ardvex/audio/error.hpp"

namespace ardvex::audio {

// Each entry: the library (as in `FfmpegLibraryNames`) and the function.
#define ARDVEX_FFMPEG_FUNCTIONS(X)              \
  X(avutil, av_strerror)                        \
  X(avutil, av_log_format_line2)                \
  X(avutil, av_log_set_callback)                \
  X(avutil, av_malloc)                          \
  X(avutil, av_free)                            \
  X(avutil, av_freep)                           \
  X(avutil, av_frame_alloc)                     \
  X(avutil, av_frame_free)                      \
  X(avutil, av_frame_unref)                     \
  X(avutil, av_channel_layout_copy)             \
  X(avutil, av_channel_layout_uninit)           \
  X(swresample, swr_alloc_set_opts2)            \
  X(swresample, swr_init)                       \
  X(swresample, swr_convert)                    \
  X(swresample, swr_free)                       \
  X(avcodec, avcodec_get_name)                  \
  X(avcodec, avcodec_find_decoder)              \
  X(avcodec, avcodec_alloc_context3)            \
  X(avcodec, avcodec_free_context)              \
  X(avcodec, avcodec_parameters_to_context)     \
  X(avcodec, avcodec_open2)                     \
  X(avcodec, avcodec_send_packet)               \
  X(avcodec, avcodec_receive_frame)             \
  X(avcodec, av_packet_alloc)                   \
  X(avcodec, av_packet_free)                    \
  X(avcodec, av_packet_unref)                   \
  X(avformat, avio_alloc_context)               \
  X(avformat, avio_context_free)                \
  X(avformat, avformat_alloc_context)           \
  X(avformat, avformat_open_input)              \
  X(avformat, avformat_find_stream_info)        \
  X(avformat, avformat_close_input)             \
  X(avformat, avformat_index_get_entries_count) \
  X(avformat, av_read_frame)

struct Ffmpeg {
#define ARDVEX_FFMPEG_POINTER(library, function) decltype(&::function) function = nullptr;
  ARDVEX_FFMPEG_FUNCTIONS(ARDVEX_FFMPEG_POINTER)
#undef ARDVEX_FFMPEG_POINTER
};

// The file names of the four libraries, in loading order (each after the
// ones it depends on).
struct FfmpegLibraryNames {
  std::string avutil;
  std::string swresample;
  std::string avcodec;
  std::string avformat;
};
FfmpegLibraryNames ffmpeg_library_names();

// FFmpeg loaded from `names`; the first failure (a library absent or a
// function missing) is an Unsupported error saying which. The libraries stay
// loaded for the rest of the process on success.
AudioResult<Ffmpeg> load_ffmpeg(const FfmpegLibraryNames& names);

// The process-wide FFmpeg, loaded from `ffmpeg_library_names()` by the first
// call; later calls answer the same, a failure included.
AudioResult<const Ffmpeg*> ffmpeg();

}  // namespace ardvex::audio
