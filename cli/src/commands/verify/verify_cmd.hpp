// `ardvex verify`: one curated model's catalog description and files checked
// (an imported model's files against its manifest). It fails after printing
// its report, so scripts see both.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/models/catalog_model.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli {

// The checks of the catalog description alone, in report order.
std::vector<std::string> catalog_description_issues(const models::CatalogModel& entry);

CommandResult<> run_verify_command(std::string_view id, bool json, std::ostream& out);

}  // namespace ardvex::cli
