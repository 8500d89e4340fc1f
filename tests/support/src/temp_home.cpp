#include "ardvex/testing/temp_home.hpp"

#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace ardvex::testing {
namespace {

std::filesystem::path make_temp_dir(const char* prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + tmpl);
  return tmpl;
}

void remove_tree(const std::filesystem::path& p) {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           p, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code e;
    if (it->is_directory(e) && !it->is_symlink(e)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, e);
    }
  }
  std::filesystem::remove_all(p, ec);
}

}  // namespace

TempHome::TempHome() : home_(make_temp_dir("ardvex-home")) {
  for (const char* name : {"HOME", "USERPROFILE", "HOMEDRIVE", "HOMEPATH"}) {
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    ::unsetenv(name);
  }
  ::setenv("HOME", home_.c_str(), 1);
  // A download or cloud request that a test did not point at a fake server
  // must fail here, not reach the network: they default to a closed local port.
  for (const auto& [name, value] : {std::pair{"ARDVEX_HF_ENDPOINT", "http://127.0.0.1:9/hf"},
                                    std::pair{"ARDVEX_HF_MIRROR", "http://127.0.0.1:9/mirror"},
                                    std::pair{"ARDVEX_MODELSCOPE_API", "http://127.0.0.1:9/ms/api/v1/models"},
                                    std::pair{"ARDVEX_CLOUD_URL", "http://127.0.0.1:9"}}) {
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    ::setenv(name, value, 1);
  }
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  remove_tree(home_);
}

TempDir::TempDir(const char* prefix) : path_(make_temp_dir(prefix)) {}
TempDir::~TempDir() {
  remove_tree(path_);
}

}  // namespace ardvex::testing
