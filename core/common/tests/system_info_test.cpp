#include "ardvex/common/system_info.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "ardvex/common/platform.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace ardvex::platform {
namespace {

TEST(CommonSystemInfo, ParsesProcFiles) {
  EXPECT_EQ(parse_status_resident_bytes("Name:\tx\nVmHWM:\t  900 kB\nVmRSS:\t  512 kB\nRssAnon: 1 kB\n"),
            512u * 1024);
  EXPECT_EQ(parse_status_resident_bytes("Name:\tkthreadd\nState:\tS\n"), std::nullopt);
  EXPECT_EQ(parse_status_resident_bytes("VmRSS:\t kB\n"), std::nullopt);

  EXPECT_EQ(parse_cpu_brand("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t:  Intel(R) Xeon(R) "
                            "CPU @ 2.20GHz \nprocessor\t: 1\nmodel name\t: second\n"),
            "Intel(R) Xeon(R) CPU @ 2.20GHz");
  EXPECT_EQ(parse_cpu_brand("processor\t: 0\nmodel name\t:\n"), "");
  EXPECT_EQ(parse_cpu_brand("processor\t: 0\nBogoMIPS\t: 48.00\n"), std::nullopt);

  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Alpine Linux v3.19'\n", "Alpine Linux v3.19"},
      {"PRETTY_NAME=Plain\n", "Plain"},
      {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
      {"NAME=x\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_os_pretty_name(c.text), c.expected) << c.text;
}

TEST(CommonSystemInfo, ReadsThisMachineAndProcess) {
  const auto own = process_resident_bytes(current_pid());
  ASSERT_TRUE(own.has_value());
  EXPECT_GT(*own, 0u);
  EXPECT_EQ(process_resident_bytes(0x7ffffff0u), std::nullopt);
  EXPECT_GE(logical_cpu_count(), 1u);
  EXPECT_TRUE(kernel_release().has_value());
}

TEST(CommonSystemInfo, FindsProgramsOnPath) {
  ardvex::testing::TempDir dir;
  const auto write = [&](const char* name, unsigned mode) {
    const auto path = dir.path() / name;
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
    return path;
  };
  const auto tool = write("tool", 0755);
  write("plain", 0644);
  std::filesystem::create_directory(dir.path() / "folder");

  const std::string saved = env_value("PATH").value_or("");
  ::setenv("PATH", ("/nonexistent:" + dir.path().string()).c_str(), 1);
  EXPECT_EQ(find_program_on_path("tool"), tool);
  EXPECT_FALSE(find_program_on_path("plain"));  // not executable
  EXPECT_FALSE(find_program_on_path("folder"));
  const auto missing = find_program_on_path("no-such-tool");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(find_program_on_path("/bin/sh"), std::filesystem::path("/bin/sh"));
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace ardvex::platform
