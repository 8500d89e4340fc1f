// One environment variable set for a scope, the earlier value (or its
// absence) put back at its end: for the settings through which tests
// shorten the product's waits.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace ardvex::testing {

class EnvSetting {
 public:
  EnvSetting(const char* name, const char* value) : name_(name) {
    if (const char* earlier = std::getenv(name)) earlier_ = earlier;
    ::setenv(name, value, 1);
  }
  ~EnvSetting() {
    if (earlier_) {
      ::setenv(name_.c_str(), earlier_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  EnvSetting(const EnvSetting&) = delete;
  EnvSetting& operator=(const EnvSetting&) = delete;

 private:
  std::string name_;
  std::optional<std::string> earlier_;
};

}  // namespace ardvex::testing
