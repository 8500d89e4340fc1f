// The update archive's unpack: which names and link targets stay inside
// the folder, a good archive's files, folders, permissions and links, and
// archives that try to escape or are damaged, refused with nothing written.
#include "serve/update_archive.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "ardvex/testing/temp_home.hpp"
#include "update_archives.hpp"

namespace ardvex::desktop {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::read_text;

TEST(DesktopUpdateArchive, NamesAndLinkTargetsThatStayInside) {
  struct Name {
    std::string name;
    bool allowed;
  };
  for (const Name& n : {Name{"lumeri_desktop", true}, Name{"lib/", true}, Name{"lib/libx.so.1", true},
                        Name{"a..b", true}, Name{"", false}, Name{"/etc/passwd", false}, Name{"../x", false},
                        Name{"lib/../../x", false}, Name{"a//b", false}, Name{"./a", false}, Name{"a/.", false},
                        Name{"/", false}}) {
    EXPECT_EQ(!archive_entry_name_problem(n.name).has_value(), n.allowed) << n.name;
  }
  struct Link {
    std::string name, target;
    bool inside;
  };
  for (const Link& l : {Link{"lib/libx.so", "libx.so.1", true}, Link{"lib/run", "../ardvex", true},
                        Link{"a/b/l", "../../top", true}, Link{"l", "./lib//x", true},
                        Link{"l", "../x", false}, Link{"l", "/etc/passwd", false}, Link{"l", "", false},
                        Link{"a/b/l", "../../../z", false}, Link{"a/l", "x/../../y", false},
                        Link{"a/l", "sub/..", false}}) {
    EXPECT_EQ(archive_link_stays_inside(l.name, l.target), l.inside) << l.name << " -> " << l.target;
  }
}

TEST(DesktopUpdateArchive, UnpacksFilesFoldersPermissionsAndInsideLinks) {
  ardvex::testing::TempDir dir;
  const fs::path archive = dir.path() / "update.zip";
  testing::write_zip(archive, {{.name = "lumeri_desktop", .content = "#!/bin/sh\n", .mode = S_IFREG | 0755},
                               {.name = "share/", .mode = S_IFDIR | 0755},
                               {.name = "lib/libx.so.1", .content = "elf"},
                               {.name = "lib/libx.so", .content = "libx.so.1", .mode = S_IFLNK | 0777},
                               {.name = "setuid", .content = "x", .mode = S_IFREG | 04777}});
  const fs::path target = dir.path() / "unpacked";
  ASSERT_TRUE(unpack_update_archive(archive, target).has_value());
  EXPECT_EQ(read_text(target / "lumeri_desktop"), "#!/bin/sh\n");
  EXPECT_EQ(fs::status(target / "lumeri_desktop").permissions(), static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::status(target / "lib/libx.so.1").permissions(), static_cast<fs::perms>(0644));
  EXPECT_EQ(fs::status(target / "setuid").permissions(), static_cast<fs::perms>(0755)) << "no set-id bits";
  EXPECT_TRUE(fs::is_directory(target / "share"));
  ASSERT_TRUE(fs::is_symlink(target / "lib/libx.so"));
  EXPECT_EQ(fs::read_symlink(target / "lib/libx.so"), "libx.so.1");
  EXPECT_EQ(read_text(target / "lib/libx.so"), "elf");
  EXPECT_FALSE(unpack_update_archive(archive, target).has_value()) << "never over an existing folder";
  EXPECT_TRUE(fs::exists(target / "lumeri_desktop")) << "and that folder is left alone";
}

TEST(DesktopUpdateArchive, ArchivesThatTryToEscapeOrAreDamagedWriteNothing) {
  struct Case {
    std::string what;
    std::vector<ArchiveEntry> entries;
    UpdateArchiveErrc kind;
  };
  const std::vector<Case> cases = {
      {"a climbing name", {{.name = "ok"}, {.name = "../escaped", .content = "x"}}, UpdateArchiveErrc::Refused},
      {"an absolute name", {{.name = "/tmp/escaped", .content = "x"}}, UpdateArchiveErrc::Refused},
      {"a link out", {{.name = "lib", .content = "/etc", .mode = S_IFLNK | 0777}}, UpdateArchiveErrc::Refused},
      {"a link up", {{.name = "up", .content = "..", .mode = S_IFLNK | 0777}}, UpdateArchiveErrc::Refused},
      {"a file below a link",
       {{.name = "l", .content = "sub", .mode = S_IFLNK | 0777}, {.name = "sub/", .mode = S_IFDIR | 0755},
        {.name = "l/x", .content = "x"}},
       UpdateArchiveErrc::Refused},
      {"a device", {{.name = "fifo", .mode = S_IFIFO | 0644}}, UpdateArchiveErrc::Refused},
  };
  for (const Case& c : cases) {
    ardvex::testing::TempDir dir;
    const fs::path archive = dir.path() / "update.zip";
    testing::write_zip(archive, c.entries);
    const fs::path target = dir.path() / "nest" / "unpacked";
    fs::create_directories(target.parent_path());
    const auto unpacked = unpack_update_archive(archive, target);
    ASSERT_FALSE(unpacked.has_value()) << c.what;
    EXPECT_EQ(unpacked.error().kind, c.kind) << c.what << ": " << unpacked.error().context;
    EXPECT_FALSE(fs::exists(target)) << c.what;
    EXPECT_FALSE(fs::exists(dir.path() / "nest" / "escaped")) << c.what;
  }

  // Damaged bytes: the CRC check on reading fails and what was written goes.
  ardvex::testing::TempDir dir;
  const fs::path archive = dir.path() / "update.zip";
  const std::string body(4096, 'a');
  testing::write_zip(archive, {{.name = "first", .content = "fine"}, {.name = "second", .content = body}});
  std::string bytes = read_text(archive);
  bytes[bytes.find(body) + 100] = 'b';
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
  const auto damaged = unpack_update_archive(archive, dir.path() / "unpacked");
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().kind, UpdateArchiveErrc::Unreadable) << damaged.error().context;
  EXPECT_FALSE(fs::exists(dir.path() / "unpacked"));

  std::ofstream(dir.path() / "not.zip") << "not a zip archive";
  const auto garbage = unpack_update_archive(dir.path() / "not.zip", dir.path() / "unpacked");
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error().kind, UpdateArchiveErrc::Unreadable);
}

}  // namespace
}  // namespace ardvex::desktop
