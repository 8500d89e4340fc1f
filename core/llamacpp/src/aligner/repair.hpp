// Turns the raw times the aligner head gives (two per unit) into a
// sequence that never decreases: the longest never-decreasing run is kept
// and the other times are filled in from their kept neighbours.
#pragma once

#include <cstdint>
#include <vector>

namespace ardvex::llamacpp::aligner {

// Milliseconds in, milliseconds out; the result has the input's length.
std::vector<int64_t> fix_timestamp(const std::vector<int64_t>& times);

}  // namespace ardvex::llamacpp::aligner
