// The forced alignment pass: the aligner's backbone reads the audio and then
// the transcript with two timestamp tokens after every unit; the head turns
// the hidden state at each timestamp token into a time.
//
// Invariants: an `AlignerModel` holds a backbone of the aligner's embedding
// size whose vocabulary has the timestamp token, an audio projector and a
// head of the right shape; each pass creates and frees its own context.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "aligner/head.hpp"
#include "ardvex/llamacpp/backend.hpp"
#include "model_cell_impl.hpp"

namespace ardvex::llamacpp::aligner {

struct AlignerModel {
  AlignerHead head;
  MtmdPtr projector;
  ModelPtr backbone;
  uint32_t n_ctx_train = 0;

  AlignerModel() = default;
  AlignerModel(AlignerModel&&) = default;
  AlignerModel& operator=(AlignerModel&&) = default;
  // The projector was made against the backbone, so it goes first.
  ~AlignerModel() { projector.reset(); }
};

std::expected<AlignerModel, std::string> load_aligner(const std::filesystem::path& backbone,
                                                      const std::filesystem::path& mmproj,
                                                      const std::filesystem::path& head);

std::expected<std::vector<AlignedUnit>, std::string> align_transcript(AlignerModel& aligner,
                                                                      std::string_view audio,
                                                                      std::string_view transcript,
                                                                      std::string_view language);

// The longest audio the head can place: its last slot.
inline constexpr int64_t kLongestAlignableMs = static_cast<int64_t>(kHeadRows - 1) * kSlotMs;
// The refusal of audio longer than that, for a duration in milliseconds.
std::string audio_too_long_for_aligner(int64_t duration_ms);

}  // namespace ardvex::llamacpp::aligner
