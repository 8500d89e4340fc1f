// `endpoint.json` in the data root tells local applications where the
// running server listens and which API key it wants. It is replaced whole
// (atomic write) and, because it holds the key, is readable by its user only.
// `base_url` always names 127.0.0.1; `running` is always written true.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ardvex/common/atomic_write.hpp"
#include "ardvex/common/result.hpp"

namespace ardvex {

struct Endpoint {
  uint32_t schema = 1;
  std::string base_url;
  std::string api_key;
  uint32_t pid = 0;
  bool running = true;
  std::string profile;
  bool expose_lan = false;

  bool operator==(const Endpoint&) const = default;
};

Result<void, AtomicWriteErrc> write_endpoint_file(uint16_t port, std::string_view api_key, bool expose_lan,
                                                  std::string_view profile);
// Nothing when the file is missing, unreadable or not a valid record.
std::optional<Endpoint> read_endpoint_file();
// Deletes the file; every error, a missing file included, is ignored.
void remove_endpoint_file();
// Deletes the file only when it names `pid`: a server winding down must
// not take away the file of the one that started after it.
void remove_endpoint_file_if_owned(uint32_t pid);

}  // namespace ardvex
