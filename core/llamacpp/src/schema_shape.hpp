// What a JSON Schema asks of the grammar built from it, read before the
// conversion: how many alternatives the sampler must follow (enum values,
// anyOf/oneOf members, a pattern's branches), how many object members the
// converter must order, and the patterns it has to turn into rules. Values
// (const, enum, default, examples) are data, never schemas, and are not
// searched for more.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ardvex::llamacpp {

struct SchemaShape {
  std::size_t choices = 0;
  std::size_t properties = 0;
  // Patterns of schemas that may describe a string, where the converter uses them.
  std::vector<std::string> string_patterns;
};

SchemaShape schema_shape(const nlohmann::json& schema);

}  // namespace ardvex::llamacpp
