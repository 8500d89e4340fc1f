#include "ardvex/common/processor_load.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>

#include "ardvex/common/platform.hpp"

namespace ardvex::platform {

namespace {

// The unsigned numbers of `line` after its first word, in order.
std::vector<uint64_t> numbers_after_word(std::string_view line) {
  std::vector<uint64_t> out;
  size_t pos = line.find(' ');
  while (pos != std::string_view::npos && pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    const size_t end = std::min(line.find(' ', pos), line.size());
    uint64_t v = 0;
    const auto [ptr, ec] = std::from_chars(line.data() + pos, line.data() + end, v);
    if (ec != std::errc{} || ptr != line.data() + end) break;
    out.push_back(v);
    pos = end;
  }
  return out;
}

std::vector<unsigned> usable_processors() {
  std::vector<unsigned> out;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return out;
  for (unsigned cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) out.push_back(cpu);
  }
  return out;
}

}  // namespace

std::vector<ProcessorTicks> parse_proc_stat(std::string_view text) {
  std::vector<ProcessorTicks> out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = std::min(text.find('\n', pos), text.size());
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    unsigned cpu = 0;
    const size_t space = std::min(line.find(' '), line.size());
    const auto [ptr, ec] = std::from_chars(line.data() + 3, line.data() + space, cpu);
    if (ec != std::errc{} || ptr != line.data() + space) continue;
    const std::vector<uint64_t> v = numbers_after_word(line);
    if (v.size() < 4) continue;
    // user nice system idle iowait irq softirq steal (guest time is within user)
    const auto at = [&](size_t i) { return i < v.size() ? v[i] : uint64_t{0}; };
    const uint64_t busy = at(0) + at(1) + at(2) + at(5) + at(6) + at(7);
    out.push_back({cpu, busy, busy + at(3) + at(4)});
  }
  return out;
}

std::optional<uint64_t> parse_own_ticks(std::string_view stat_text) {
  // The name may hold spaces and parentheses; the fields start after the last ')'.
  const size_t close = stat_text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat_text.substr(close + 1);
  // state is field 3; utime and stime are fields 14 and 15.
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < rest.size() && fields.size() < 13) {
    while (pos < rest.size() && rest[pos] == ' ') ++pos;
    const size_t end = std::min(rest.find(' ', pos), rest.size());
    if (end > pos) fields.push_back(rest.substr(pos, end - pos));
    pos = end;
  }
  if (fields.size() < 13) return std::nullopt;
  uint64_t utime = 0;
  uint64_t stime = 0;
  for (const auto& [field, value] : {std::pair{fields[11], &utime}, std::pair{fields[12], &stime}}) {
    const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), *value);
    if (ec != std::errc{} || ptr != field.data() + field.size()) return std::nullopt;
  }
  return utime + stime;
}

unsigned free_processors_between(const std::vector<ProcessorTicks>& before,
                                 const std::vector<ProcessorTicks>& after, const std::vector<unsigned>& usable,
                                 uint64_t own_busy) {
  uint64_t busy = 0;
  uint64_t total = 0;
  unsigned counted = 0;
  for (const unsigned cpu : usable) {
    const auto find = [cpu](const std::vector<ProcessorTicks>& ticks) {
      return std::find_if(ticks.begin(), ticks.end(), [cpu](const ProcessorTicks& t) { return t.cpu == cpu; });
    };
    const auto b = find(before);
    const auto a = find(after);
    if (b == before.end() || a == after.end() || a->total < b->total || a->busy < b->busy) continue;
    busy += a->busy - b->busy;
    total += a->total - b->total;
    ++counted;
  }
  if (counted == 0 || total == 0) return static_cast<unsigned>(usable.size());
  const uint64_t others = busy > own_busy ? busy - own_busy : 0;
  const double per_processor = static_cast<double>(total) / counted;
  const auto taken = static_cast<unsigned>(std::floor(static_cast<double>(others) / per_processor + 0.5));
  return counted > taken ? counted - taken : 0;
}

std::optional<ProcessorReading> read_processor_ticks() {
  const auto stat = read_whole_file("/proc/stat");
  const auto own = read_whole_file("/proc/self/stat");
  if (!stat || !own) return std::nullopt;
  const auto own_ticks = parse_own_ticks(*own);
  if (!own_ticks) return std::nullopt;
  return ProcessorReading{parse_proc_stat(*stat), *own_ticks};
}

std::optional<unsigned> free_usable_processors_since(const ProcessorReading& before) {
  const std::vector<unsigned> usable = usable_processors();
  if (usable.empty()) return std::nullopt;
  const auto after = read_processor_ticks();
  if (!after || after->own_busy < before.own_busy) return std::nullopt;
  return free_processors_between(before.processors, after->processors, usable, after->own_busy - before.own_busy);
}

std::optional<unsigned> free_usable_processors(std::chrono::milliseconds window) {
  const auto before = read_processor_ticks();
  if (!before) return std::nullopt;
  std::this_thread::sleep_for(window);
  return free_usable_processors_since(*before);
}

}  // namespace ardvex::platform
