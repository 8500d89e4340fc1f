// WAV bytes for 16-bit mono samples: the 44-byte canonical header and the
// whole file in memory. Invariant: the length fields are exact, so the
// sample count must keep 2n + 44 within 32 bits.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace ardvex::audio {

inline constexpr std::size_t kWavHeaderBytes = 44;
// (2^32 - 1 - 44) / 2: the most samples whose byte length fits the header.
inline constexpr std::uint64_t kMaxWavSamples = 2'147'483'625;

// The header of a 16-bit mono PCM file of `samples` samples at `rate` Hz.
std::array<char, kWavHeaderBytes> write_wav_header(std::uint32_t samples, std::uint32_t rate);

// Header and samples as one byte string. More than kMaxWavSamples samples is
// a caller's error (callers cut long audio into chunks first) and throws
// std::length_error.
std::string pcm16_to_wav_bytes(std::span<const std::int16_t> samples, std::uint32_t rate);

}  // namespace ardvex::audio
