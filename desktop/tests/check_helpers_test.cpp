#include "app/check_helpers.hpp"

#include <gtest/gtest.h>

#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

TEST(DesktopCheckHelpers, CjkIsFoundInTheFirst4096CharactersOnly) {
  const std::string latin(4096, 'a');
  const std::string almost(4095, 'a');
  const std::pair<std::string, bool> cases[] = {
      {"hello", false}, {"你好", true}, {"ＡＢＣ", false}, {latin + "中", false}, {almost + "中", true}, {"", false},
      {"\xff\xfe 中", true}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(text_contains_cjk(text), expected) << text.size();
}

TEST(DesktopCheckHelpers, ImagesAreKnownByTheirExtension) {
  const std::pair<const char*, bool> cases[] = {{"scan.PNG", true},       {"photo.Jpeg", true}, {"doc.pdf", false},
                                                {"noextension", false},   {".png", false},      {"archive.tar.webp", true},
                                                {"/a.b/dir.png/x", false}};
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_image_file_path(name), expected) << name;
}

TEST(DesktopCheckHelpers, MigrationMessageFallsBackToTheTranslatedText) {
  set_ui_language("en");
  EXPECT_EQ(migration_failure_message(""), "Migration failed");
  EXPECT_EQ(migration_failure_message("progress\nError: disk full\n"), "disk full");
  set_ui_language("zh");
  EXPECT_EQ(migration_failure_message("  \n"), "迁移失败");
}

}  // namespace
}  // namespace ardvex::desktop
