// Read YAML documents stored as bytes. The YAML parser reads a few MB/s and
// every command loads the built-in catalog, so the build reads the
// compiled-in documents once and the program loads their events instead.
// The bytes are checked on reading: a damaged blob is an error, never a
// read past its end.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "yaml_reader.hpp"

namespace ardvex::models::dialect {

std::string write_event_blob(std::span<const YamlDocument> documents);

// Reads the documents one at a time into the caller's document, so the
// memory of one serves the next.
class EventBlobReader {
 public:
  // Checks the blob's mark and document count.
  static YamlResult<EventBlobReader> open(std::string_view bytes);
  std::size_t size() const { return count_; }
  // The next document, replacing what `doc` held; reading the last one also
  // checks that nothing follows it.
  YamlResult<void> next(YamlDocument& doc);

 private:
  EventBlobReader(std::string_view rest, std::size_t count) : rest_(rest), count_(count) {}
  std::string_view rest_;
  std::size_t count_;
  std::size_t read_ = 0;
};

YamlResult<std::vector<YamlDocument>> read_event_blob(std::string_view bytes);

}  // namespace ardvex::models::dialect
