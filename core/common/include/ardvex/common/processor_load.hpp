// How much of the processors this process may run on other programs keep
// busy, read from the kernel's per-processor tick counters (/proc/stat) over
// a short window. The engine sizes a job's threads by it: a thread that
// shares its processor with a busy program holds every barrier of a decode
// step for a whole time slice.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ardvex::platform {

struct ProcessorTicks {
  unsigned cpu = 0;
  uint64_t busy = 0;   // user, nice, system, irq, softirq, steal
  uint64_t total = 0;  // busy plus idle and iowait
};

// The "cpuN" lines of /proc/stat; the summary "cpu" line is left out.
std::vector<ProcessorTicks> parse_proc_stat(std::string_view text);
// utime + stime of a /proc/<pid>/stat text (the fields after the name's ')').
std::optional<uint64_t> parse_own_ticks(std::string_view stat_text);

// Processors among `usable` that other work left free between two
// readings, `own_busy` being this process's own ticks between them. A
// processor counts as taken once the others' work adds up to half of one.
unsigned free_processors_between(const std::vector<ProcessorTicks>& before,
                                 const std::vector<ProcessorTicks>& after, const std::vector<unsigned>& usable,
                                 uint64_t own_busy);

// The counters at one moment: every processor's and this process's own.
struct ProcessorReading {
  std::vector<ProcessorTicks> processors;
  uint64_t own_busy = 0;
};
// Absent where the counters cannot be read.
std::optional<ProcessorReading> read_processor_ticks();
// The usable processors other work left free since `before`.
std::optional<unsigned> free_usable_processors_since(const ProcessorReading& before);

// The same, measured now over `window`.
std::optional<unsigned> free_usable_processors(std::chrono::milliseconds window);

}  // namespace ardvex::platform
