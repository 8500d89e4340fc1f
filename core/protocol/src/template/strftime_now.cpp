#include "template/strftime_now.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>

namespace ardvex::protocol::detail {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};
constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

struct CivilTime {
  std::int64_t year;
  int month;  // 1-12
  int day;    // 1-31
  int hour, minute, second;
  int weekday;      // 0 = Sunday
  int day_of_year;  // 1-366
};

bool is_leap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

CivilTime civil_from_unix(std::int64_t secs) {
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  CivilTime t{};
  t.hour = static_cast<int>(rem / 3600);
  t.minute = static_cast<int>(rem % 3600 / 60);
  t.second = static_cast<int>(rem % 60);
  t.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday

  // Days to proleptic Gregorian date, counting eras of 400 years from 0000-03-01.
  std::int64_t z = days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = yoe + era * 400 + (t.month <= 2 ? 1 : 0);

  constexpr std::array<int, 12> kLengths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  t.day_of_year = t.day;
  for (int m = 1; m < t.month; ++m) t.day_of_year += kLengths[m - 1] + (m == 2 && is_leap(t.year) ? 1 : 0);
  return t;
}

}  // namespace

std::string format_utc_time(std::string_view format, std::int64_t unix_seconds) {
  auto t = civil_from_unix(unix_seconds);
  auto month = kMonths[t.month - 1];
  auto weekday = kWeekdays[t.weekday];
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (i + 1 == format.size()) {
      out.push_back('%');
      break;
    }
    char d = format[++i];
    switch (d) {
      case 'Y':
        out += fmt::format("{}", t.year);
        break;
      case 'y':
        out += fmt::format("{:02}", ((t.year % 100) + 100) % 100);
        break;
      case 'm':
        out += fmt::format("{:02}", t.month);
        break;
      case 'd':
        out += fmt::format("{:02}", t.day);
        break;
      case 'e':
        out += fmt::format("{:>2}", t.day);
        break;
      case 'H':
        out += fmt::format("{:02}", t.hour);
        break;
      case 'M':
        out += fmt::format("{:02}", t.minute);
        break;
      case 'S':
        out += fmt::format("{:02}", t.second);
        break;
      case 'j':
        out += fmt::format("{:03}", t.day_of_year);
        break;
      case 'B':
        out += month;
        break;
      case 'b':
      case 'h':
        out += month.substr(0, 3);
        break;
      case 'A':
        out += weekday;
        break;
      case 'a':
        out += weekday.substr(0, 3);
        break;
      case 'p':
        out += t.hour < 12 ? "AM" : "PM";
        break;
      case '%':
        out.push_back('%');
        break;
      default:
        out.push_back('%');
        out.push_back(d);
    }
  }
  return out;
}

std::int64_t unix_now_seconds() {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return secs < 0 ? 0 : secs;
}

}  // namespace ardvex::protocol::detail
