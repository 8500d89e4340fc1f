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
YamlResult<std::vector<YamlDocument>> read_event_blob(std::string_view bytes);
// Only the first `count` documents (fewer if the blob holds fewer).
YamlResult<std::vector<YamlDocument>> read_event_blob_head(std::string_view bytes, std::size_t count);

}  // namespace ardvex::models::dialect
