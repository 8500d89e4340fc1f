// A private HOME for one test: a fresh temporary folder that HOME points at
// while the fixture lives (the Windows home variables are cleared so they
// cannot win, and the hub and cloud addresses point at a closed local port so no
// download reaches the network), removed with everything in it afterwards. Child processes
// started meanwhile inherit it. Tests run one per process under ctest, so
// changing the environment here does not leak into other tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ardvex::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return home_; }
  std::filesystem::path data_root() const { return home_ / ".ardvex"; }

 private:
  std::filesystem::path home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh temporary folder, removed with its content when dropped.
class TempDir {
 public:
  explicit TempDir(const char* prefix = "ardvex-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace ardvex::testing
