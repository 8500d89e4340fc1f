// The hooks a move of the models folder runs between its steps: a failure
// of one reaches the move with its whole cause, not only its outer sentence.
#include "engine/models_dir_move.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <system_error>

#include "ardvex/common/profiles.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "engine/import_registry.hpp"

namespace fs = std::filesystem;

namespace ardvex::cli {
namespace {

TEST(CliModelsDirMoveHooks, ARepointThatCannotReadTheRegistryKeepsWhy) {
  ardvex::testing::TempHome home;
  const auto profile = resolve_active_profile_dir();
  ASSERT_TRUE(profile);
  // A registry that cannot be read: a folder stands where the file belongs.
  ASSERT_TRUE(fs::create_directories(*profile / import_cmd::kRegistryFile));
  std::ostringstream err;
  const auto hooks = models_dir_move_hooks(err);
  const auto repointed = hooks.repoint(home.path() / "old-models", home.path() / "new-models");
  ASSERT_FALSE(repointed);
  const std::string why = std::make_error_code(std::errc::is_a_directory).message();
  EXPECT_NE(repointed.error().context.find(why), std::string::npos) << repointed.error().context;
  EXPECT_NE(repointed.error().context.find(import_cmd::kRegistryFile), std::string::npos)
      << repointed.error().context;
}

}  // namespace
}  // namespace ardvex::cli
