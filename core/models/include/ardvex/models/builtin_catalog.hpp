// The catalog compiled into the program: the catalog document, one model card
// per curated variant and the enumerated family files, and the load that
// checks them against each other and turns each member into a catalog entry.
// The built-in data is part of the build, so a failed check is a defect of
// the build: load_builtin_catalog raises BuiltinCatalogDefect and produces no
// list at all. Nothing here reads files, the network or the configuration,
// and nothing is cached: every call reads the documents again.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/common/result.hpp"
#include "ardvex/models/catalog_model.hpp"

namespace ardvex::models {

// The compiled-in texts.
std::string_view builtin_catalog_document();
// Card texts in the order they are parsed and checked.
std::span<const std::string_view> builtin_model_cards();
// The catalog document and the cards, in that order, as the build read them
// into YAML events; the built-in catalog is loaded from these.
std::string_view builtin_catalog_events();
struct EnumeratedFamilyText {
  std::string_view family;
  std::string_view json;
};
// The enumerated family files, in the order the assembly reads them.
std::span<const EnumeratedFamilyText> builtin_enumerated_families();

// Which consistency check of the catalog data failed.
enum class CatalogFault : std::uint8_t {
  catalog_unreadable,    // the catalog document does not parse
  card_unreadable,       // a card does not parse or fails its checks
  members_mismatch,      // card run ids and family members differ
  more_tier_word,        // a more-tier entry's tier is not entry/main/high
  more_tier_not_member,  // a more-tier variant is no member
  more_tier_featured,    // a more-tier variant is also featured
  sort_order_clash,      // two families share a sortOrder
  default_not_member,    // a family's default is not one of its members
  member_family,         // a member's family part is not its family's key
};

// Raised when the compiled-in catalog fails a check; what() is the fixed message.
class BuiltinCatalogDefect : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Checks a catalog document against its cards and builds the curated entries:
// families by ascending sortOrder, members in the order written. The error's
// context is the fault's message.
Result<std::vector<CatalogModel>, CatalogFault> build_catalog_models(std::string_view catalog_text,
                                                                     std::span<const std::string_view> cards);

// build_catalog_models over the compiled-in texts; a failure raises BuiltinCatalogDefect.
std::vector<CatalogModel> load_builtin_catalog();

// The `version` of a catalog document, or 0 when it does not parse.
std::int64_t catalog_document_version(std::string_view catalog_text);
// The compiled-in document's version; parsed afresh on every call.
std::int64_t builtin_catalog_version();

}  // namespace ardvex::models
