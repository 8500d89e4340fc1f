// `ardvex mv`: the move of a model to another disk, announced but closed in
// this release, so it always refuses with the text below.
#pragma once

#include "common/cli_args.hpp"
#include "common/command_error.hpp"

namespace ardvex::cli {

inline constexpr std::string_view kMvNotOpenYet = "`mv` 跨盘迁移即将开放——当前版本暂不可用";

CommandResult<> run_mv_route(const Cli& cli);

}  // namespace ardvex::cli
