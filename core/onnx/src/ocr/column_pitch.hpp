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

#include "ocr/recognizer.hpp"

namespace ardvex::onnx::ocr {

// Fewer characters than this give no steady pitch (one wide capital or a
// long space would decide it).
inline constexpr size_t kLeastCharactersForPitch = 8;
// A line whose characters got fewer columns than this is read again wider,
// drawn so that they get about kWantedColumnsPerCharacter. Chinese at any
// size gets four or more and is never read twice.
inline constexpr float kLeastColumnsPerCharacter = 2.4f;
inline constexpr float kWantedColumnsPerCharacter = 2.8f;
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

// Whether a line read at `stretch` with that pitch must be read again wider.
bool needs_wider_reading(float columns_per_character, float stretch);

}  // namespace ardvex::onnx::ocr
