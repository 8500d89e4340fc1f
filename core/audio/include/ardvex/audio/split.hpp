// Long recordings in pieces: the splitter streams a file through an
// AudioDecoder and hands out chunks of about the target length, each cut at
// the quietest short window within the search span around the target, so
// cuts fall into pauses. Memory stays below target + span + one read step.
// A decoding failure in the middle ends the stream without failing a chunk:
// the audio before it is still handed out and the message waits for the
// caller in take_splitter_error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ardvex/audio/decode.hpp"

namespace ardvex::audio {

struct AudioChunk {
  std::vector<std::int16_t> samples;
  std::uint32_t index = 0;
  float start = 0.0f;  // seconds
  float end = 0.0f;    // seconds
};

class AudioSplitter {
 public:
  AudioSplitter(AudioDecoder decoder, std::uint32_t target_seconds, std::uint32_t span_seconds);

  std::optional<AudioChunk> next_chunk();
  std::optional<std::string> take_error();

 private:
  void fill();
  std::size_t find_cut() const;

  std::vector<std::int16_t> buffer_;
  std::optional<std::string> pending_error_;
  AudioDecoder decoder_;
  std::uint64_t target_;
  std::uint64_t span_;
  std::uint64_t consumed_ = 0;
  std::uint32_t next_index_ = 0;
  bool ended_ = false;
};

AudioResult<AudioSplitter> open_audio_splitter(const std::filesystem::path& path,
                                               std::uint32_t target_seconds, std::uint32_t span_seconds);
std::optional<AudioChunk> next_audio_chunk(AudioSplitter& splitter);
// The mid-stream decoding message, once; nothing afterwards.
std::optional<std::string> take_splitter_error(AudioSplitter& splitter);

}  // namespace ardvex::audio
