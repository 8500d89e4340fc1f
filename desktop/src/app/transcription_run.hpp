// A transcription run of the asr tab: the user picks one audio file, the
// desktop decodes it to 16 kHz mono and cuts it at quiet places into chunks
// of about a minute, sends them one after another and shows each chunk's
// text as it returns; then the speaker pass when diarization is on, and a
// history record. The run carries `transcript_generation` from the pick on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/desktop_host.hpp"
#include "app/update_frame.hpp"

namespace ardvex::desktop {

// Chunk targets (seconds) and the span searched for a quiet cut around them.
inline constexpr std::uint32_t kChunkSeconds = 60;
inline constexpr std::uint32_t kChunkSecondsWithWords = 90;
inline constexpr std::uint32_t kCutSearchSeconds = 15;

struct TranscriptionSettings {
  std::string model;
  bool word_timestamps = false;  // forced on by diarization
  bool punctuate = false;
  bool diarize = false;
  std::optional<std::string> context;
  // Word timings were asked for while the aligner that gives them was not
  // installed yet: its download started beside the run.
  bool aligner_missing = false;
};

// The run's model and switches as the state holds them now.
TranscriptionSettings transcription_settings(const Desktop& desktop);

// The audio file dialog of a run: audio files first, titled as its button.
DialogRequest audio_file_request();

// The choose-file action: opens the model gate when no speech model is
// usable, else marks the run busy and asks for the file.
void start_transcription(Frame& frame);

}  // namespace ardvex::desktop
