#include "commands/bench/store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

#include "ardvex/common/data_root.hpp"
#include "ardvex/records/text_utils.hpp"
#include "common/text_format.hpp"

namespace ardvex::cli::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMakeDirFailed = "建跑分记录目录 {} 失败：{}";
constexpr std::string_view kWriteFailed = "写跑分记录 {} 失败：{}";
constexpr std::string_view kListDirFailed = "读跑分记录目录 {} 失败：{}";
constexpr std::string_view kSkipEntry = "跳过一个读不到的目录项：{}";
constexpr std::string_view kSkipFile = "跳过 {}：{}";
constexpr std::string_view kNotFound = "找不到跑分记录「{}」（不是记录 id，也不是一个存在的 .json 路径）。{}";
constexpr std::string_view kRecentIds = "最近几条记录的 id：\n  ";
constexpr std::string_view kNoRecordsHint = "本机还没有任何跑分记录（先跑一次 `ardvex bench <模型>`）";
// Same-millisecond runs of one model take the next suffix; this many is
// beyond any real collision.
constexpr int kMaxSuffix = 1000;

std::string errno_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Writes all of `text` to a file that must not exist yet; EEXIST is
// returned as such so the caller can move on to the next name.
int write_new_file(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return code == EEXIST ? EIO : code;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(path.c_str());
    return code == EEXIST ? EIO : code;
  }
  return 0;
}

}  // namespace

fs::path bench_dir() {
  return resolve_data_root() / "bench";
}

std::string bench_record_id(const records::BenchRecord& record) {
  return std::to_string(record.startedAtMs) + "-" + records::sanitize_record_id(record.model.id);
}

std::vector<std::string> bench_id_candidates(std::string_view text) {
  std::vector<std::string> out{std::string(text)};
  if (text.ends_with(".json")) out.emplace_back(text.substr(0, text.size() - 5));
  return out;
}

CommandResult<SavedRecord> save_bench_record(const records::BenchRecord& record) {
  const fs::path dir = bench_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return refuse(kMakeDirFailed, dir.string(), ec.message());
  const std::string base = bench_record_id(record);
  const std::string text = records::bench_record_file_text(record);
  for (int n = 1; n <= kMaxSuffix; ++n) {
    const std::string id = n == 1 ? base : format_text("{}-{}", base, n);
    const fs::path path = dir / (id + ".json");
    const int code = write_new_file(path, text);
    if (code == 0) return SavedRecord{id, path};
    if (code != EEXIST) return refuse(kWriteFailed, path.string(), errno_text(code));
  }
  return refuse(kWriteFailed, (dir / (base + ".json")).string(), errno_text(EEXIST));
}

CommandResult<BenchEntry> read_bench_record_file(const fs::path& path) {
  auto loaded = records::load_bench_record(path);
  if (!loaded) return std::unexpected(CommandError(loaded.error()));
  return std::move(*loaded);
}

CommandResult<std::vector<BenchEntry>> list_bench_records(const std::function<void(std::string_view)>& warn) {
  const fs::path dir = bench_dir();
  std::vector<BenchEntry> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  fs::directory_iterator it(dir, ec);
  if (ec) return refuse(kListDirFailed, dir.string(), ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      warn(format_text(kSkipEntry, ec.message()));
      break;
    }
    const fs::path path = it->path();
    if (path.extension() != ".json") continue;
    auto entry = read_bench_record_file(path);
    if (!entry) {
      warn(format_text(kSkipFile, path.string(), entry.error().message()));
      continue;
    }
    out.push_back(std::move(*entry));
  }
  std::stable_sort(out.begin(), out.end(), [](const BenchEntry& a, const BenchEntry& b) {
    return a.record.startedAtMs > b.record.startedAtMs;
  });
  return out;
}

CommandResult<std::vector<BenchEntry>> list_bench_records() {
  return list_bench_records([](std::string_view line) { std::cerr << line << '\n'; });
}

CommandResult<BenchEntry> find_bench_record(std::string_view text) {
  const bool path_like = text.find('/') != std::string_view::npos ||
                         text.find('\\') != std::string_view::npos || text.ends_with(".json");
  if (path_like && is_file(fs::path(text))) return read_bench_record_file(fs::path(text));
  for (const std::string& candidate : bench_id_candidates(text)) {
    const fs::path path = bench_dir() / (candidate + ".json");
    if (is_file(path)) return read_bench_record_file(path);
  }
  auto listed = list_bench_records();
  if (!listed) return std::unexpected(listed.error());
  std::string hint;
  if (listed->empty()) {
    hint = kNoRecordsHint;
  } else {
    hint = kRecentIds;
    for (std::size_t i = 0; i < listed->size() && i < 5; ++i) {
      if (i > 0) hint += "\n  ";
      hint += (*listed)[i].id;
    }
  }
  return refuse(kNotFound, text, hint);
}

}  // namespace ardvex::cli::bench
