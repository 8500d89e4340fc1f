// The resume record beside a file being downloaded ("<file>.parts"): the
// file's version pin, one status byte per part (1: the whole part is on
// disk), then for each part the number of bytes it holds from its start, as
// eight bytes little-endian, so a resumed transfer asks each part only for
// the bytes it lacks. Records of earlier builds end after the status bytes,
// or carry an entity tag on a line after the pin; they are read with no
// bytes held in unfinished parts. A held count is written only after the
// bytes it counts, so a killed transfer never leaves a count of bytes the
// file lacks; the whole file's digest is checked at the end all the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardvex::models {

struct PartRecord {
  std::vector<char> done;           // one per part: 1 when complete
  std::vector<std::uint64_t> held;  // one per part: bytes from its start
};

// A record of `part_count` parts for this pin, or nothing when the bytes
// belong to another version or another split. Held counts beyond a part's
// length are not trusted (the part starts again).
std::optional<PartRecord> read_part_record(std::string_view bytes, std::string_view pin,
                                           const std::vector<std::uint64_t>& part_lengths);

// A fresh record: nothing done, nothing held.
PartRecord empty_part_record(std::size_t part_count);

std::string encode_part_record(std::string_view pin, const PartRecord& record);

// Where a part's status byte and held count lie in the record.
std::uint64_t part_status_offset(std::size_t pin_size, std::size_t index);
std::uint64_t part_held_offset(std::size_t pin_size, std::size_t part_count, std::size_t index);
std::string encode_held_count(std::uint64_t held);

}  // namespace ardvex::models
