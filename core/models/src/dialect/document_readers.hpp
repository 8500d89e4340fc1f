// The card and catalog readers over a document already read into events
// (the built-in catalog's, see event_blob.hpp).
#pragma once

#include "ardvex/models/model_card.hpp"
#include "yaml_reader.hpp"

namespace ardvex::models {

CardResult<ModelYaml> parse_model_document(const dialect::YamlDocument& doc);
CardResult<CatalogYaml> parse_catalog_document(const dialect::YamlDocument& doc);

}  // namespace ardvex::models
