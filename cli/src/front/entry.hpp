// The entry of every `ardvex` process: chooses the log role, prepares the
// environment, parses the command line, runs the command and turns its result
// into the exit status (0 success, 1 command error, 2 rejected command line).
// Everything here runs on the main thread before any other thread exists.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ardvex::cli {

inline constexpr std::string_view kServeLogRole = "serve";
inline constexpr std::string_view kCliLogRole = "cli";
inline constexpr const char* kOrtDylibPathEnv = "ORT_DYLIB_PATH";
inline constexpr const char* kParentPidEnv = "ARDVEX_PARENT_PID";
inline constexpr std::string_view kOnnxRuntimeLibraryName = "libonnxruntime.so";

// "serve" when the first argument is exactly `serve`, `__runner` or
// `__gpu-discover`; "cli" otherwise, a missing first argument included.
std::string_view log_role_for(std::span<const std::string> args);

// The value to give ORT_DYLIB_PATH: the ONNX Runtime library beside the
// executable when the variable is unset and that library is a regular file.
// A variable that is set, even to an empty value, is left alone.
std::optional<std::filesystem::path> onnxruntime_path_to_set(
    const char* current_value, const std::optional<std::filesystem::path>& exe_dir);

// ARDVEX_PARENT_PID trimmed and read as a process id; none when absent or not a number.
std::optional<long> parse_parent_pid(std::string_view text);

int run_program(int argc, char** argv);

}  // namespace ardvex::cli
