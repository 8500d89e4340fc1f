// Errors of the store's blob and view operations, and of the placement of a
// download on a disk, with the texts users see. Display texts are fixed;
// the debug form names the variant and its fields.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace ardvex::models {

struct StoreError {
  enum class Kind : std::uint8_t { Io, DigestMismatch, Corrupt, ViewExists, BadId, BadViewName };
  Kind kind = Kind::Io;
  std::error_code io;  // Io: the cause
  std::string text;    // Io: the cause's text; DigestMismatch: expected; Corrupt: digest; else the name or id
  std::string actual;  // DigestMismatch: the actual digest
  std::uint64_t expected_size = 0;  // Corrupt
  std::uint64_t actual_size = 0;    // Corrupt

  static StoreError io_error(std::error_code ec, std::string text);
  static StoreError digest_mismatch(std::string expected, std::string actual);
  static StoreError corrupt(std::string digest, std::uint64_t expected, std::uint64_t actual);
  static StoreError view_exists(std::string name) {
    return {Kind::ViewExists, {}, std::move(name), {}, 0, 0};
  }
  static StoreError bad_id(std::string id) { return {Kind::BadId, {}, std::move(id), {}, 0, 0}; }
  static StoreError bad_view_name(std::string name) {
    return {Kind::BadViewName, {}, std::move(name), {}, 0, 0};
  }

  std::string display() const;
  std::string debug() const;
};

// The refusal to put a download on a disk.
struct PlacementError {
  enum class Kind : std::uint8_t {
    VolumeNotFound,
    AmbiguousLabel,
    VolumeUnavailable,
    VolumeReadOnly,
    InsufficientSpace,
    NoFrontierVolume
  };
  Kind kind = Kind::VolumeNotFound;
  std::string name;        // the text naming the disk; VolumeUnavailable: its id
  std::string status;      // VolumeUnavailable
  std::uint64_t need = 0;  // InsufficientSpace
  std::uint64_t have = 0;

  static PlacementError volume_not_found(std::string text) {
    return {Kind::VolumeNotFound, std::move(text), {}, 0, 0};
  }
  static PlacementError ambiguous_label(std::string text) {
    return {Kind::AmbiguousLabel, std::move(text), {}, 0, 0};
  }
  static PlacementError volume_unavailable(std::string id, std::string status) {
    return {Kind::VolumeUnavailable, std::move(id), std::move(status), 0, 0};
  }
  static PlacementError volume_read_only(std::string text) {
    return {Kind::VolumeReadOnly, std::move(text), {}, 0, 0};
  }
  static PlacementError insufficient_space(std::uint64_t need, std::uint64_t have) {
    return {Kind::InsufficientSpace, {}, {}, need, have};
  }
  static PlacementError no_frontier_volume() { return {Kind::NoFrontierVolume, {}, {}, 0, 0}; }

  std::string display() const;
  std::string debug() const;
};

}  // namespace ardvex::models
