#include "ocr/reading/column_pitch.hpp"

#include <algorithm>
#include <numeric>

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

bool needs_another_reading(float columns_per_character, float stretch) {
  const float wanted = stretch_wanted(columns_per_character, stretch);
  if (columns_per_character < kLeastColumnsPerCharacter) return wanted > stretch;
  return columns_per_character > kMostColumnsPerCharacter && wanted < stretch;
}

float width_of_letters(float columns_per_character, float stretch, int crop_height) {
  return columns_per_character / stretch * static_cast<float>(crop_height);
}

float stretch_for(float letter_width, int crop_height) {
  if (letter_width <= 0.0f) return 1.0f;
  return stretch_wanted(letter_width / static_cast<float>(crop_height), 1.0f);
}

std::vector<size_t> letter_width_sample(const std::vector<float>& ratios, size_t count) {
  std::vector<size_t> order(ratios.size());
  std::iota(order.begin(), order.end(), 0);
  std::ranges::stable_sort(order, [&](size_t a, size_t b) { return ratios[a] > ratios[b]; });
  order.resize(std::min(count, order.size()));
  return order;
}

}  // namespace ardvex::onnx::ocr
