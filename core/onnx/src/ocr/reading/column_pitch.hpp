// How many of the recogniser's score columns each character of a read line
// got, and how much wider the line must be drawn for each to get enough.
// The recogniser gives one column per 8 pixels of its 48-pixel-high input,
// which leaves a line of Latin print under two columns a letter. Greedy CTC
// needs a blank column between two equal letters and a column of its own for
// each narrow one, so at that pitch it drops letters ("geting", "stil",
// "fll"); drawn wider, the same line reads whole.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "ocr/base/line_reading.hpp"

namespace ardvex::onnx::ocr {

// Fewer characters than this give no steady pitch (one wide capital or a
// long space would decide it).
inline constexpr size_t kLeastCharactersForPitch = 8;
// A line whose characters got fewer columns than this is read again wider,
// drawn so that they get about kWantedColumnsPerCharacter. Chinese at any
// size gets four or more and is never read wider.
inline constexpr float kLeastColumnsPerCharacter = 2.2f;
inline constexpr float kWantedColumnsPerCharacter = 2.5f;
// A line drawn wider that gave its characters more columns than this is
// read again narrower: drawn too wide, the recogniser loses the spaces
// between words.
inline constexpr float kMostColumnsPerCharacter = 3.4f;
// Wider than this the letters no longer look like the ones the recogniser
// was trained on.
inline constexpr float kMostStretch = 2.0f;

// The mean number of columns from one read character to the next, spaces
// included; nothing for a line of too few characters.
std::optional<float> columns_per_character(const Recognition& read);

// The horizontal stretch, between 1 and kMostStretch, at which the line
// whose characters got `columns_per_character` columns when drawn at
// `stretch` gets kWantedColumnsPerCharacter.
float stretch_wanted(float columns_per_character, float stretch);

// Whether a line read at `stretch` with that pitch must be read again at
// stretch_wanted: wider when its characters got too few columns, narrower
// when a line drawn wider gave them too many.
bool needs_another_reading(float columns_per_character, float stretch);

// The width of a line's characters in its crop's pixels, times the crop's
// height, from the pitch it was read with at `stretch`; the recogniser sees
// every crop scaled to one height, so this is what lines of one font share
// whatever the height of their crops.
float width_of_letters(float columns_per_character, float stretch, int crop_height);

// The stretch that gives the characters of a crop of `crop_height` pixels,
// in a font whose width_of_letters is `letter_width`, kWantedColumnsPerCharacter.
float stretch_for(float letter_width, int crop_height);

// The lines whose first letters are read to learn the page's letter width
// before any line is read whole: up to `count` of the longest (by width over
// height), the page's running text rather than its headings, numbers and
// table cells. `ratios` gives each crop's width over its height.
std::vector<size_t> letter_width_sample(const std::vector<float>& ratios, size_t count);

}  // namespace ardvex::onnx::ocr
