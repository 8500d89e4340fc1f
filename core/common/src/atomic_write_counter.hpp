// The process-wide attempt counter of atomic writes, visible to the tests
// that plant leftovers under the next temporary names.
#pragma once

#include <cstdint>

namespace ardvex::detail {

// The value the next attempt will take.
uint64_t peek_atomic_write_counter();

}  // namespace ardvex::detail
