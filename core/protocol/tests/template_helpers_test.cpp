// The pieces around the template engine: generation-tag removal and the UTC
// time formatting behind strftime_now.
#include <gtest/gtest.h>

#include "template/generation_tags.hpp"
#include "template/strftime_now.hpp"

namespace ardvex::protocol::detail {
namespace {

TEST(ProtocolTemplateTags, GenerationTagsAreRemovedAndNothingElse) {
  struct Case {
    std::string source;
    std::string expected;
  };
  const Case cases[] = {
      {"{%- generation -%}x{% endgeneration %}", "x"},
      {"a\n  {%--  generation  --%}\nb", "a\n  \nb"},
      {"{%- -generation- -%}", "{%- -generation- -%}"},
      {"{% generation_extra %}x", "{% generation_extra %}x"},
      {"{% if a %}{% generation %}{% endif %}", "{% if a %}{% endif %}"},
      {"{% generation", "{% generation"},
      {"x %} {% endgeneration", "x %} {% endgeneration"},
      {"{{ a }}{%endgeneration%}", "{{ a }}"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_generation_tags(c.source), c.expected) << c.source;
  }
}

TEST(ProtocolTemplateTime, FormatsUtcTimeWithFixedDirectives) {
  // 2024-03-05 07:08:09 UTC, a Tuesday, day 65 of a leap year.
  constexpr std::int64_t kMarch5 = 1709622489;
  // 2023-12-31 23:59:59 UTC, a Sunday, day 365.
  constexpr std::int64_t kNewYearsEve = 1704067199;
  struct Case {
    std::string format;
    std::int64_t secs;
    std::string expected;
  };
  const Case cases[] = {
      {"%d %b %Y", kMarch5, "05 Mar 2024"},
      {"%e", kMarch5, " 5"},
      {"%Y-%m-%d %H:%M:%S", kMarch5, "2024-03-05 07:08:09"},
      {"%y %j %A %a %B %h %p", kMarch5, "24 065 Tuesday Tue March Mar AM"},
      {"%j %A %p %H", kNewYearsEve, "365 Sunday PM 23"},
      {"%d %e", kNewYearsEve, "31 31"},
      {"%Q", kMarch5, "%Q"},
      {"100%", kMarch5, "100%"},
      {"%%d", kMarch5, "%d"},
      {"日期%Y年", kMarch5, "日期2024年"},
      {"%Y-%m-%d %A", 0, "1970-01-01 Thursday"},
      {"%Y-%m-%d %j", 951782400, "2000-02-29 060"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_utc_time(c.format, c.secs), c.expected) << c.format << " @ " << c.secs;
  }
}

}  // namespace
}  // namespace ardvex::protocol::detail
