// One file of a repository download: transfer mode, resume record, part
// workers and the retries of each part.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <thread>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/env_duration.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/thread_name.hpp"
#include "ardvex/models/hub_download.hpp"
#include "download/part_record.hpp"
#include "http_repo/part_workers.hpp"

namespace ardvex::models {
namespace {

constexpr std::string_view kLogTarget = "ardvex_models::download::fetch";
constexpr int kAttemptsWithoutProgress = 5;
constexpr std::uint64_t kMaxWaitUnits = 30;

DownloadError local_error(std::string text) {
  return {DownloadErrc::NotEndpointRelated, std::move(text)};
}
DownloadError remote_error(std::string text) {
  return {DownloadErrc::Remote, std::move(text)};
}

// Everything the parts of one file share.
struct FileContext {
  const RemoteRepo& repo;
  std::string_view repo_id;
  const RemoteFile& file;
  const platform::UniqueFd& fd;
  bool ranged = false;
  // The entity tag the server gave this file at the start of the transfer;
  // every later response must carry the same, or the file changed remotely.
  std::optional<std::string> validator;
  TransferCounters& counters;
  const TransferTuning& tuning;
  // Bytes each part held from an earlier run, and where their counts go as
  // more arrive (ranged mode only: a single request cannot start mid-file).
  const std::vector<std::uint64_t>& held;
  const platform::UniqueFd* record_fd = nullptr;
  std::size_t pin_size = 0;
  FirstErrorSlot* slot = nullptr;
  std::atomic<bool> remote_changed{false};
};

std::optional<std::string> entity_tag(const http::ResponseHead& head) {
  return head.header("etag");
}

DownloadError changed_remotely(const FileContext& ctx, std::string_view detail) {
  return remote_error(fmt::format("远端文件 {} 在下载过程中变了（{}）——本文件已下载的部分作废，重新下载即可",
                                  ctx.file.path, detail));
}

// "bytes <first>-<last>/<total>": first, last and total ("*" gives nothing).
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
};

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<ContentRange> parse_content_range(std::string_view text) {
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  const auto dash = text.find('-');
  const auto slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  auto first = parse_u64(text.substr(0, dash));
  auto last = parse_u64(text.substr(dash + 1, slash - dash - 1));
  if (!first || !last) return std::nullopt;
  ContentRange range{*first, *last, std::nullopt};
  const auto total = text.substr(slash + 1);
  if (total != "*") {
    range.total = parse_u64(total);
    if (!range.total) return std::nullopt;
  }
  return range;
}

std::error_code seek_write_all(const platform::UniqueFd& fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    auto n = platform::write_at(fd, bytes, offset);
    if (!n) return n.error();
    if (*n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(*n);
    offset += *n;
  }
  return {};
}

std::string write_error_text(const std::error_code& ec) {
  return ec == std::errc::io_error ? std::string("seek_write 写入 0 字节") : ec.message();
}

// Sleeps `units` retry units in short slices; false when the file failed
// meanwhile.
bool wait_units(const FileContext& ctx, std::uint64_t units) {
  const auto deadline = std::chrono::steady_clock::now() + ctx.tuning.retry_unit * units;
  const auto slice = std::max(ctx.tuning.retry_unit / 2, std::chrono::milliseconds(1));
  while (std::chrono::steady_clock::now() < deadline) {
    if (ctx.slot && ctx.slot->filled()) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(slice, deadline - std::chrono::steady_clock::now()));
  }
  return true;
}

// Checks the head of a part's response before its body is written.
// `changed` is set when the response shows another version of the file.
std::optional<DownloadError> check_head(FileContext& ctx, const Part& part, std::uint64_t from,
                                        const http::ResponseHead& head, bool& changed) {
  const std::uint64_t end = part.offset + part.length - 1;
  const std::uint64_t expected_length = end - from + 1;
  if (ctx.ranged) {
    if (head.status != 206) {
      return remote_error(fmt::format("服务端未按 Range 响应（{}，status {}）", ctx.file.path, head.status));
    }
    const std::string range_text = head.header("content-range").value_or("");
    if (!range_text.starts_with(fmt::format("bytes {}-", from))) {
      return remote_error(
          fmt::format("Content-Range 起点不符（{} @{}）：{}", ctx.file.path, from, range_text));
    }
    const auto range = parse_content_range(range_text);
    if (range && range->total && *range->total != ctx.file.size) {
      changed = true;
      return changed_remotely(ctx, fmt::format("大小 {} → {}", ctx.file.size, *range->total));
    }
    if (!range || range->last != end) {
      return remote_error(
          fmt::format("Content-Range 与请求的段不符（{} @{}）：{}", ctx.file.path, from, range_text));
    }
    if (entity_tag(head) != ctx.validator) {
      changed = true;
      return changed_remotely(
          ctx, fmt::format("ETag {} → {}", ctx.validator.value_or("无"), entity_tag(head).value_or("无")));
    }
  }
  if (const auto length = head.header("content-length")) {
    if (parse_u64(*length) != expected_length) {
      return remote_error(fmt::format("响应长度不符（{} @{}）：Content-Length {}，应为 {}", ctx.file.path,
                                      from, *length, expected_length));
    }
  }
  return std::nullopt;
}

// Counts the bytes a part holds in its record once they are written; a
// failed count only makes a later resume fetch them again.
void record_held(const FileContext& ctx, const Part& part, std::uint64_t held) {
  if (!ctx.ranged || !ctx.record_fd) return;
  (void)seek_write_all(*ctx.record_fd, encode_held_count(held),
                       part_held_offset(ctx.pin_size, ctx.held.size(), part.index));
}

DownloadResult<void> download_part(FileContext& ctx, http::Session& session, const Part& part) {
  std::uint64_t done = ctx.ranged ? ctx.held[part.index] : 0;
  if (done == part.length) return {};
  int attempt = 0;
  const std::uint64_t end = part.offset + part.length - 1;
  for (;;) {
    if (ctx.slot && ctx.slot->filled()) return std::unexpected(remote_error("已取消"));
    const std::uint64_t from = part.offset + done;
    const std::uint64_t done_at_start = done;
    http::Request request = ctx.repo.file_request(ctx.repo_id, ctx.file.path, ctx.file.oid);
    if (ctx.ranged) request.headers.emplace_back("Range", fmt::format("bytes={}-{}", from, end));

    std::optional<DownloadError> head_error;
    std::optional<DownloadError> write_error;
    bool changed = false;
    bool body_started = false;
    http::ReplyHandlers handlers;
    handlers.cancel = ctx.slot ? &ctx.slot->failed_flag() : nullptr;
    handlers.on_head = [&](const http::ResponseHead& head) -> std::optional<std::string> {
      head_error = check_head(ctx, part, from, head, changed);
      if (head_error) return head_error->context;
      return std::nullopt;
    };
    handlers.on_body = [&](std::string_view chunk) -> std::optional<std::string> {
      body_started = true;
      const std::uint64_t at = part.offset + done;
      if (chunk.size() > part.length - done) {
        head_error = remote_error(fmt::format("响应体超出请求的长度（{} @{}）", ctx.file.path, at));
        return head_error->context;
      }
      if (auto ec = seek_write_all(ctx.fd, chunk, at)) {
        write_error =
            local_error(fmt::format("写盘失败（{} @{}）: {}", ctx.file.path, at, write_error_text(ec)));
        return write_error->context;
      }
      done += chunk.size();
      record_held(ctx, part, done);
      ctx.counters.done.fetch_add(chunk.size(), std::memory_order_relaxed);
      return std::nullopt;
    };

    auto reply = session.get(request, handlers);
    if (write_error) return std::unexpected(std::move(*write_error));
    if (changed) {
      ctx.remote_changed = true;
      return std::unexpected(std::move(*head_error));
    }

    DownloadError failure;
    if (!reply) {
      if (head_error) {
        failure = std::move(*head_error);
      } else if (body_started) {
        failure = remote_error(
            fmt::format("读段失败（{} @{}）: {}", ctx.file.path, part.offset + done, reply.error().context));
      } else {
        failure = {remote_errc_of(reply.error()),
                   fmt::format("下载段失败（{} @{}）: {}", ctx.file.path, from, reply.error().context)};
      }
    } else if (done == part.length) {
      return {};
    } else {
      failure = remote_error(fmt::format("段读到 EOF 但不完整（{} @{}）：已 {}/{}", ctx.file.path,
                                         part.offset, done, part.length));
    }

    if (!ctx.ranged) {
      ctx.counters.done.fetch_sub(done, std::memory_order_relaxed);
      done = 0;
      ++attempt;
    } else if (done > done_at_start) {
      attempt = 0;
      if (!wait_units(ctx, 1)) continue;
    } else {
      ++attempt;
    }
    if (attempt >= kAttemptsWithoutProgress) return std::unexpected(std::move(failure));
    if (attempt > 0) {
      log::debug(kLogTarget, fmt::format("重试 {}（第 {} 次）：{}", ctx.file.path, attempt, failure.context));
      wait_units(ctx, std::min<std::uint64_t>(std::uint64_t{1} << (attempt - 1), kMaxWaitUnits));
    }
  }
}

// The mode probe: a one-byte range; 206 selects ranged mode. The entity
// tag it carries pins the version for the whole transfer. `failure` is set
// when the server gave no answer or an error status, rather than a whole
// file that shows it ignores ranges.
struct ProbeOutcome {
  bool ranged = false;
  std::optional<std::string> validator;
  std::optional<DownloadError> failure;
};

ProbeOutcome probe_ranges(const RemoteRepo& repo, std::string_view repo_id, const RemoteFile& file,
                          const http::Agent& agent) {
  http::Request request = repo.file_request(repo_id, file.path, file.oid);
  request.headers.emplace_back("Range", "bytes=0-0");
  http::ReplyHandlers handlers;
  handlers.on_body = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  http::Session session = agent.session();
  auto head = session.get(request, handlers);
  if (!head) return {false, std::nullopt, DownloadError{remote_errc_of(head.error()), head.error().context}};
  if (head->status != 206) return {};
  return {true, entity_tag(*head), std::nullopt};
}

bool holds_bytes(const PartRecord& record) {
  return std::any_of(record.done.begin(), record.done.end(), [](char done) { return done == 1; }) ||
         std::any_of(record.held.begin(), record.held.end(), [](std::uint64_t held) { return held > 0; });
}

std::optional<std::uint64_t> length_of(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

std::error_code write_record(const platform::UniqueFd& fd, std::string_view pin, const PartRecord& record) {
  const std::string bytes = encode_part_record(pin, record);
  if (auto ec = platform::set_file_length(fd, bytes.size())) return ec;
  return seek_write_all(fd, bytes, 0);
}

// "sha256:<digest>" when the caller pinned the file's content and the
// hub's own digest (when it gives one) agrees; else the listing's oid.
std::string resume_pin(const RemoteFile& file, std::string_view name, const TransferTuning& tuning) {
  const auto pinned = tuning.pinned_digests.find(name);
  if (pinned == tuning.pinned_digests.end()) return file.oid;
  if (!file.sha256.empty() && ascii_lower(file.sha256) != pinned->second) return file.oid;
  return "sha256:" + pinned->second;
}

}  // namespace

http::AgentSettings download_agent_settings() {
  http::AgentSettings settings;
  settings.connect_timeout = std::chrono::seconds(20);
  settings.stall_timeout = std::chrono::seconds(90);
  settings.total_timeout = std::chrono::milliseconds(0);
  settings.max_redirects = 5;
  return settings;
}

std::chrono::milliseconds download_retry_unit() {
  return platform::env_milliseconds(kDownloadRetryUnitEnv, std::chrono::milliseconds(1000),
                                    std::chrono::milliseconds(1));
}

DownloadResult<void> download_file_ranged(const RemoteRepo& repo, std::string_view repo_id,
                                          const RemoteFile& file, const std::filesystem::path& local_path,
                                          TransferCounters& counters, const TransferTuning& tuning) {
  std::filesystem::path record_path = local_path;
  record_path += ".parts";
  std::error_code ec;
  const auto local_length = length_of(local_path);
  const bool had_full_size = local_length == file.size;
  if (had_full_size && !std::filesystem::exists(record_path, ec)) {
    log::debug(kLogTarget, fmt::format("已完整，跳过：{}", file.path));
    counters.done.fetch_add(file.size);
    counters.kept.fetch_add(file.size);
    return {};
  }
  if (local_path.has_parent_path()) {
    std::filesystem::create_directories(local_path.parent_path(), ec);
    if (ec) return std::unexpected(local_error(fmt::format("建下载目录失败：{}", ec.message())));
  }
  auto fd = platform::open_or_create_rw(local_path);
  if (!fd) {
    return std::unexpected(
        local_error(fmt::format("打开下载文件 {} 失败：{}", file.path, fd.error().message())));
  }
  auto presize_error = [&](const std::error_code& cause) {
    return local_error(
        fmt::format("为 {} 预分配 {} 字节失败（磁盘空间不足？）：{}", file.path, file.size, cause.message()));
  };
  if (file.size == 0) {
    if (auto cut = platform::set_file_length(*fd, 0)) return std::unexpected(presize_error(cut));
    std::filesystem::remove(record_path, ec);
    return {};
  }

  const http::Agent agent(tuning.agent);
  ProbeOutcome probe;
  if (file.size > tuning.part_size) probe = probe_ranges(repo, repo_id, file, agent);
  const std::uint64_t ranged_count = (file.size + tuning.part_size - 1) / tuning.part_size;
  const std::uint64_t part_count = probe.ranged ? ranged_count : 1;
  const std::vector<Part> parts = probe.ranged ? split_into_parts(file.size, 0, part_count, tuning.part_size)
                                               : std::vector<Part>{{0, 0, file.size}};

  // Earlier parts count only for the same remote version: a pin that is
  // empty or differs, or a file of another length, starts every part anew.
  // The version is the pinned content digest, else the listing's oid alone:
  // an entity tag names a server's copy, and the hub and its mirror tag the
  // same bytes differently.
  const std::string pin = resume_pin(file, local_path.filename().string(), tuning);
  std::optional<std::string> recorded_bytes;
  if (had_full_size) {
    if (auto bytes = platform::read_whole_file(record_path)) recorded_bytes = std::move(*bytes);
  }
  const auto recorded_for = [&](const std::vector<Part>& split) -> std::optional<PartRecord> {
    if (!recorded_bytes) return std::nullopt;
    std::vector<std::uint64_t> lengths;
    for (const Part& part : split) lengths.push_back(part.length);
    // Records written before digests pinned them carry the oid.
    auto kept = read_part_record(*recorded_bytes, pin, lengths);
    if (!kept && pin != file.oid) kept = read_part_record(*recorded_bytes, file.oid, lengths);
    return kept;
  };
  // A single request would overwrite the record of the parts already kept;
  // a probe that got no answer is no reason to throw them away.
  if (probe.failure && ranged_count > 1) {
    const auto kept_parts = recorded_for(split_into_parts(file.size, 0, ranged_count, tuning.part_size));
    if (kept_parts && holds_bytes(*kept_parts)) {
      return std::unexpected(
          DownloadError{probe.failure->kind, fmt::format("探测 {} 的分段下载失败（{}）——已下载的部分留待续传",
                                                         file.path, probe.failure->context)});
    }
  }
  PartRecord record = recorded_for(parts).value_or(empty_part_record(part_count));
  // A single request starts at the first byte whatever the part holds.
  if (!probe.ranged) record.held.assign(part_count, 0);
  std::vector<bool> flags(record.done.begin(), record.done.end());
  std::uint64_t kept = bytes_already_done(parts, flags);
  for (const Part& part : parts) {
    if (record.done[part.index] != 1) kept += record.held[part.index];
  }
  counters.done.fetch_add(kept);
  counters.kept.fetch_add(kept);

  // The record goes first: a full-length file without one would pass for
  // complete.
  auto record_fd = platform::open_or_create_rw(record_path);
  if (!record_fd) {
    return std::unexpected(remote_error(
        fmt::format("写续传记录 {} 失败：{}", record_path.string(), record_fd.error().message())));
  }
  if (auto failed = write_record(*record_fd, pin, record)) {
    return std::unexpected(
        remote_error(fmt::format("写续传记录 {} 失败：{}", record_path.string(), failed.message())));
  }
  if (auto failed = platform::set_file_length(*fd, file.size)) return std::unexpected(presize_error(failed));

  std::vector<Part> pending;
  for (const Part& part : parts) {
    if (record.done[part.index] != 1) pending.push_back(part);
  }
  if (!pending.empty()) {
    FileContext ctx{repo,     repo_id, file,        *fd,         probe.ranged, probe.validator,
                    counters, tuning,  record.held, &*record_fd, pin.size()};
    PartWorkerShared shared{pending, {}, {}, agent, {}, {}};
    ctx.slot = &shared.slot;
    shared.download_part = [&](http::Session& session, const Part& part) {
      return download_part(ctx, session, part);
    };
    shared.mark_part_done = [&](const Part& part) {
      (void)seek_write_all(*record_fd, std::string_view("\x01", 1),
                           part_status_offset(pin.size(), part.index));
    };
    const auto workers =
        static_cast<unsigned>(std::min<std::size_t>(pending.size(), std::max(1u, tuning.max_workers)));
    {
      std::vector<std::jthread> threads;
      for (unsigned i = 0; i < workers; ++i) {
        threads.emplace_back([&shared] {
          platform::set_thread_name("download-part");
          run_part_worker(shared);
        });
      }
    }
    if (auto failure = shared.slot.take()) {
      if (ctx.remote_changed) (void)write_record(*record_fd, pin, empty_part_record(part_count));
      return std::unexpected(std::move(*failure));
    }
  }
  record_fd->close();
  std::filesystem::remove(record_path, ec);
  log::info(kLogTarget,
            fmt::format("完成：{}（{:.1f} MB）", file.path, static_cast<double>(file.size) / 1e6));
  return {};
}

}  // namespace ardvex::models
