// Limits a process puts on itself before it runs outside input (a child
// that renders a model's template): how much address space it may map and
// how much processor time it may still use. Passing the address-space limit
// makes allocations fail; passing the processor-time limit sends SIGXCPU.
// Limits only ever stay within the hard limits the process was started with.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <system_error>

namespace ardvex::platform {

// The soft address-space limit, in bytes; at most the hard limit.
std::error_code limit_address_space(std::uint64_t bytes);
// The soft processor-time limit: `more` beyond the time used so far.
std::error_code limit_processor_time_from_now(std::chrono::seconds more);
// No core file when a limit ends the process.
std::error_code forbid_core_files();
// The address space this process maps now (VmSize), in bytes.
std::optional<std::uint64_t> address_space_in_use();
// The memory this process holds resident now (VmRSS), in bytes.
std::optional<std::uint64_t> resident_memory();
// Hands the allocator's free pages back to the system: a process that once
// held many small blocks keeps their pages resident after freeing them.
void return_freed_memory();

}  // namespace ardvex::platform
