// Random identifiers: 128 bits from the kernel's random source as 32
// lower-case hex digits. Used for volume nonces, reservations and temporary
// file names, so they must never be guessable from time or process id.
#pragma once

#include <string>

namespace ardvex {

std::string generate_random_hex_id();

}  // namespace ardvex
