#include "download/part_record.hpp"

namespace ardvex::models {
namespace {

constexpr std::size_t kHeldWidth = 8;

std::uint64_t decode_held_count(std::string_view bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = kHeldWidth; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// Status bytes of a record written before held counts existed: the pin,
// optionally a line with the server's entity tag, then one byte per part.
std::optional<std::string_view> legacy_states(std::string_view bytes, std::string_view pin,
                                              std::size_t part_count) {
  if (bytes.size() < pin.size() + part_count) return std::nullopt;
  const std::string_view tagged = bytes.substr(pin.size(), bytes.size() - pin.size() - part_count);
  if (!tagged.empty() && (tagged.front() != '\n' || tagged.find('\n', 1) != std::string_view::npos))
    return std::nullopt;
  return bytes.substr(bytes.size() - part_count);
}

}  // namespace

PartRecord empty_part_record(std::size_t part_count) {
  return {std::vector<char>(part_count, 0), std::vector<std::uint64_t>(part_count, 0)};
}

std::optional<PartRecord> read_part_record(std::string_view bytes, std::string_view pin,
                                           const std::vector<std::uint64_t>& part_lengths) {
  const std::size_t count = part_lengths.size();
  if (pin.empty() || !bytes.starts_with(pin)) return std::nullopt;
  PartRecord record = empty_part_record(count);
  // A status byte is 0 or 1, never the line break that starts a legacy tag.
  const bool with_held =
      bytes.size() == pin.size() + count * (1 + kHeldWidth) && (count == 0 || bytes[pin.size()] != '\n');
  std::string_view states;
  if (with_held) {
    states = bytes.substr(pin.size(), count);
  } else if (auto legacy = legacy_states(bytes, pin, count)) {
    states = *legacy;
  } else {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < count; ++i) {
    record.done[i] = states[i] == 1 ? 1 : 0;
    if (!with_held || record.done[i] == 1) continue;
    const std::uint64_t held =
        decode_held_count(bytes.substr(part_held_offset(pin.size(), count, i), kHeldWidth));
    record.held[i] = held <= part_lengths[i] ? held : 0;
  }
  return record;
}

std::string encode_part_record(std::string_view pin, const PartRecord& record) {
  std::string bytes(pin);
  bytes.append(record.done.begin(), record.done.end());
  for (const std::uint64_t held : record.held) bytes += encode_held_count(held);
  return bytes;
}

std::uint64_t part_status_offset(std::size_t pin_size, std::size_t index) {
  return pin_size + index;
}

std::uint64_t part_held_offset(std::size_t pin_size, std::size_t part_count, std::size_t index) {
  return pin_size + part_count + index * kHeldWidth;
}

std::string encode_held_count(std::uint64_t held) {
  std::string bytes(kHeldWidth, '\0');
  for (std::size_t i = 0; i < kHeldWidth; ++i) bytes[i] = static_cast<char>((held >> (8 * i)) & 0xff);
  return bytes;
}

}  // namespace ardvex::models
