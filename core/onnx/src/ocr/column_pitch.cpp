#include "ocr/column_pitch.hpp"

#include <algorithm>

namespace ardvex::onnx::ocr {

std::optional<float> columns_per_character(const Recognition& read) {
  const auto& characters = read.characters;
  if (characters.size() < kLeastCharactersForPitch) return std::nullopt;
  const auto span = static_cast<float>(characters.back().column - characters.front().column);
  return span / static_cast<float>(characters.size() - 1);
}

float stretch_wanted(float columns_per_character, float stretch) {
  if (columns_per_character <= 0.0f) return kMostStretch;
  return std::clamp(stretch * kWantedColumnsPerCharacter / columns_per_character, 1.0f, kMostStretch);
}

bool needs_wider_reading(float columns_per_character, float stretch) {
  return columns_per_character < kLeastColumnsPerCharacter && stretch_wanted(columns_per_character, stretch) > stretch;
}

}  // namespace ardvex::onnx::ocr
