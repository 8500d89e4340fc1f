#include "ardvex/testing/fake_hub.hpp"

#include <cpp-httplib/httplib.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

namespace ardvex::testing {
namespace {

// Calls `entry` once for each parent folder of `path` not yet in `seen`
// (both hubs list folders as entries of their own).
template <class Entry>
void for_each_new_folder(const std::string& path, std::set<std::string>& seen, Entry&& entry) {
  for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string dir = path.substr(0, slash);
    if (seen.insert(dir).second) entry(dir);
  }
}

constexpr std::size_t kChunk = 256 * 1024;

std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

std::string hex_of(std::uint64_t a, std::uint64_t b, std::size_t digits) {
  std::string out;
  std::uint64_t state = mix(a) ^ mix(b + 0x51);
  while (out.size() < digits) {
    state = mix(state);
    out += fmt::format("{:016x}", state);
  }
  out.resize(digits);
  return out;
}

// The bytes of a file version: generated from its seed, with its head laid over the start.
void fill_version_bytes(std::uint64_t seed, const std::string& head, std::uint64_t offset,
                        std::span<char> out) {
  fill_generated_bytes(seed, offset, out);
  if (offset >= head.size()) return;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), head.size() - offset));
  std::memcpy(out.data(), head.data() + offset, n);
}

std::string sha256_generated(std::uint64_t seed, std::uint64_t size, const std::string& head) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 20);
  for (std::uint64_t at = 0; at < size; at += buf.size()) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - at));
    fill_version_bytes(seed, head, at, std::span<char>(buf.data(), n));
    EVP_DigestUpdate(ctx, buf.data(), n);
  }
  unsigned char digest[32];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

struct Version {
  std::uint64_t seed = 0;
  std::shared_ptr<const std::string> head = std::make_shared<const std::string>();
  std::uint64_t size = 0;
  std::size_t commit = 0;  // index into the repository's commits
  std::string git_oid;
  std::string sha256;  // computed when first needed
};

struct FileEntry {
  std::string path;
  bool lfs = true;
  std::vector<Version> versions;  // oldest first
};

struct Repo {
  std::vector<std::string> commits;
  std::vector<FileEntry> files;
  FileEntry* find(const std::string& path) {
    for (auto& f : files) {
      if (f.path == path) return &f;
    }
    return nullptr;
  }
};

struct Range {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;
};

std::optional<Range> parse_range(const std::string& header) {
  static const std::regex form(R"(^bytes=(\d+)-(\d*)$)");
  std::smatch m;
  if (!std::regex_match(header, m, form)) return std::nullopt;
  Range r{std::stoull(m[1].str()), std::nullopt};
  if (m[2].length() > 0) r.last = std::stoull(m[2].str());
  return r;
}

}  // namespace

void fill_generated_bytes(std::uint64_t seed, std::uint64_t offset, std::span<char> out) {
  std::size_t i = 0;
  while (i < out.size()) {
    const std::uint64_t at = offset + i;
    const std::uint64_t word = mix(seed * 0x100000001b3ull + at / 8);
    const std::size_t in_word = static_cast<std::size_t>(at % 8);
    const std::size_t n = std::min<std::size_t>(8 - in_word, out.size() - i);
    char bytes[8];
    std::memcpy(bytes, &word, 8);
    std::memcpy(out.data() + i, bytes + in_word, n);
    i += n;
  }
}

bool file_matches_generated(const std::filesystem::path& path, std::uint64_t seed, std::uint64_t size) {
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) != size || ec) return false;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> got(1 << 20), want(1 << 20);
  for (std::uint64_t at = 0; at < size; at += got.size()) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(got.size(), size - at));
    if (!in.read(got.data(), static_cast<std::streamsize>(n))) return false;
    fill_generated_bytes(seed, at, std::span<char>(want.data(), n));
    if (std::memcmp(got.data(), want.data(), n) != 0) return false;
  }
  return true;
}

struct FakeHub::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<long> chunk_delay_ms{0};
  mutable std::mutex mutex;
  std::map<std::string, Repo> repos;
  std::vector<FakeFault> faults;
  std::vector<int> fault_seen;
  std::vector<FakeRequest> log;
  std::map<std::string, std::pair<std::string, int>> redirects;  // name → (location, status)
  std::atomic<std::size_t> requests_seen{0};
  std::string bind_address;

  // Under the lock: the first fault matching this request, counted.
  std::optional<FakeFault> take_fault(const std::string& endpoint, const std::string& file, bool listing) {
    for (std::size_t i = 0; i < faults.size(); ++i) {
      const FakeFault& f = faults[i];
      if (f.listing != listing) continue;
      if (!f.endpoint.empty() && f.endpoint != endpoint) continue;
      if (!listing && !f.file.empty() && f.file != file) continue;
      const int seen = fault_seen[i]++;
      if (seen < f.skip) continue;
      if (f.times >= 0 && seen >= f.skip + f.times) continue;
      return f;
    }
    return std::nullopt;
  }

  void add_version(Repo& repo, FileEntry& file, std::uint64_t seed, std::uint64_t size,
                   std::string head = {}) {
    Version v;
    v.seed = seed;
    v.head = std::make_shared<const std::string>(std::move(head));
    v.size = size;
    v.commit = repo.commits.size() - 1;
    v.git_oid = hex_of(seed, size, 40);
    file.versions.push_back(v);
  }

  static const std::string& sha_of(Version& v) {
    if (v.sha256.empty()) v.sha256 = sha256_generated(v.seed, v.size, *v.head);
    return v.sha256;
  }

  // The version current at `revision` ("main"/"master"/empty: the latest).
  static Version* version_at(Repo& repo, FileEntry& file, const std::string& revision) {
    if (revision.empty() || revision == "main" || revision == "master") return &file.versions.back();
    std::size_t commit = repo.commits.size();
    for (std::size_t i = 0; i < repo.commits.size(); ++i) {
      if (repo.commits[i] == revision) commit = i;
    }
    if (commit == repo.commits.size()) return nullptr;
    Version* found = nullptr;
    for (auto& v : file.versions) {
      if (v.commit <= commit) found = &v;
    }
    return found;
  }

  bool listing_fault(const std::string& endpoint, httplib::Response& res,
                     std::unique_lock<std::mutex>& lock) {
    auto fault = take_fault(endpoint, "", true);
    if (!fault) return false;
    if (fault->kind == FakeFaultKind::StallAfter) {
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + fault->stall;
      while (std::chrono::steady_clock::now() < until && !stopping) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      lock.lock();
      return false;
    }
    res.status = fault->status;
    res.set_content("injected fault", "text/plain");
    return true;
  }

  void log_request(std::string endpoint, std::string kind, std::string path, std::string range, int status) {
    log.push_back({std::move(endpoint), std::move(kind), std::move(path), std::move(range), status});
  }

  void hf_listing(const std::string& endpoint, const std::string& repo_id, httplib::Response& res) {
    std::unique_lock lock(mutex);
    log_request(endpoint, "listing", "", "", 200);
    if (listing_fault(endpoint, res, lock)) return;
    auto it = repos.find(repo_id);
    if (it == repos.end()) {
      res.status = 404;
      res.set_content(R"({"error":"Repository not found"})", "application/json");
      return;
    }
    nlohmann::json entries = nlohmann::json::array();
    std::set<std::string> dirs;
    for (auto& file : it->second.files) {
      for_each_new_folder(file.path, dirs, [&](const std::string& dir) {
        entries.push_back(
            {{"type", "directory"}, {"oid", hex_of(dir.size(), 7, 40)}, {"size", 0}, {"path", dir}});
      });
      Version& v = file.versions.back();
      nlohmann::json entry = {{"type", "file"}, {"oid", v.git_oid}, {"size", v.size}, {"path", file.path}};
      if (file.lfs) entry["lfs"] = {{"oid", sha_of(v)}, {"size", v.size}, {"pointerSize", 134}};
      entries.push_back(entry);
    }
    res.set_content(entries.dump(), "application/json");
  }

  void hf_info(const std::string& endpoint, const std::string& repo_id, httplib::Response& res) {
    std::unique_lock lock(mutex);
    log_request(endpoint, "info", "", "", 200);
    auto it = repos.find(repo_id);
    if (it == repos.end()) {
      res.status = 404;
      return;
    }
    nlohmann::json siblings = nlohmann::json::array();
    for (const auto& file : it->second.files) siblings.push_back({{"rfilename", file.path}});
    res.set_content(
        nlohmann::json{{"id", repo_id}, {"sha", it->second.commits.back()}, {"siblings", siblings}}.dump(),
        "application/json");
  }

  void ms_listing(const std::string& repo_id, httplib::Response& res) {
    std::unique_lock lock(mutex);
    log_request("ms", "listing", "", "", 200);
    if (listing_fault("ms", res, lock)) return;
    auto it = repos.find(repo_id);
    if (it == repos.end()) {
      res.status = 404;
      res.set_content(R"({"Code":10010205001,"Message":"model not found","Success":false})",
                      "application/json");
      return;
    }
    nlohmann::json files = nlohmann::json::array();
    std::set<std::string> dirs;
    for (auto& file : it->second.files) {
      for_each_new_folder(file.path, dirs, [&](const std::string& dir) {
        files.push_back({{"Name", dir}, {"Path", dir}, {"Type", "tree"}, {"Size", 0}, {"Revision", ""}});
      });
      Version& v = file.versions.back();
      const auto slash = file.path.rfind('/');
      files.push_back({{"Name", slash == std::string::npos ? file.path : file.path.substr(slash + 1)},
                       {"Path", file.path},
                       {"Type", "blob"},
                       {"Size", v.size},
                       {"Revision", it->second.commits[v.commit]},
                       {"Sha256", file.lfs ? sha_of(v) : ""},
                       {"IsLFS", file.lfs}});
    }
    nlohmann::json body = {{"Code", 200}, {"Data", {{"Files", files}}}, {"Success", true}};
    res.set_content(body.dump(), "application/json");
  }

  void serve_file(const std::string& endpoint, const std::string& repo_id, const std::string& revision,
                  const std::string& path, const httplib::Request& req, httplib::Response& res) {
    const std::string range_header = req.get_header_value("Range");
    // Ranges are answered here, faults included, so the server must not
    // apply them a second time.
    const_cast<httplib::Request&>(req).ranges.clear();
    std::unique_lock lock(mutex);
    log_request(endpoint, "file", path, range_header, 0);
    const std::size_t log_index = log.size() - 1;
    auto it = repos.find(repo_id);
    FileEntry* file = it == repos.end() ? nullptr : it->second.find(path);
    if (!file) {
      res.status = 404;
      log[log_index].status = 404;
      res.set_content("Entry not found", "text/plain");
      return;
    }
    auto fault = take_fault(endpoint, path, false);
    if (fault && fault->kind == FakeFaultKind::ReplaceFile) {
      it->second.commits.push_back(hex_of(fault->new_seed, it->second.commits.size(), 40));
      add_version(it->second, *file, fault->new_seed, file->versions.back().size);
      fault.reset();
    }
    Version* version = version_at(it->second, *file, revision);
    if (!version) {
      res.status = 404;
      log[log_index].status = 404;
      res.set_content("Revision not found", "text/plain");
      return;
    }
    if (fault && fault->kind == FakeFaultKind::Status) {
      res.status = fault->status;
      log[log_index].status = fault->status;
      res.set_content("injected fault", "text/plain");
      return;
    }
    const std::uint64_t total = version->size;
    const std::uint64_t seed = version->seed;
    const std::shared_ptr<const std::string> head = version->head;
    const std::string etag = "\"" + (file->lfs ? sha_of(*version) : version->git_oid) + "\"";
    res.set_header("ETag", etag);
    res.set_header("X-Repo-Commit", it->second.commits[version->commit]);
    res.set_header("Accept-Ranges", "bytes");

    std::uint64_t first = 0;
    std::uint64_t length = total;
    res.status = 200;
    const auto range = range_header.empty() ? std::nullopt : parse_range(range_header);
    const bool ignore_range = fault && fault->kind == FakeFaultKind::IgnoreRange;
    if (range && !ignore_range) {
      if (range->first >= total) {
        res.status = 416;
        log[log_index].status = 416;
        res.set_header("Content-Range", fmt::format("bytes */{}", total));
        return;
      }
      first = range->first;
      const std::uint64_t last = std::min(range->last.value_or(total - 1), total - 1);
      length = last - first + 1;
      if (fault && fault->kind == FakeFaultKind::ShiftedRange && length > 1) {
        ++first;
        --length;
      }
      res.status = 206;
      if (!fault || fault->kind != FakeFaultKind::NoRangeTotal) {
        res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", first, first + length - 1, total));
      }
    }
    if (fault && fault->kind == FakeFaultKind::WrongLength) ++length;
    log[log_index].status = res.status;
    lock.unlock();

    const std::uint64_t drop_at =
        fault && fault->kind == FakeFaultKind::DropAfter ? fault->after : UINT64_MAX;
    const std::uint64_t stall_at =
        fault && fault->kind == FakeFaultKind::StallAfter ? fault->after : UINT64_MAX;
    const auto stall = fault ? fault->stall : std::chrono::milliseconds(0);
    auto stalled = std::make_shared<bool>(false);
    res.set_content_provider(static_cast<std::size_t>(length), "application/octet-stream",
                             [this, first, seed, head, drop_at, stall_at, stall, stalled, log_index](
                                 std::size_t offset, std::size_t want, httplib::DataSink& sink) {
                               if (offset >= drop_at) return false;
                               if (offset >= stall_at && !*stalled) {
                                 *stalled = true;
                                 const auto until = std::chrono::steady_clock::now() + stall;
                                 while (std::chrono::steady_clock::now() < until && !stopping) {
                                   std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                 }
                               }
                               if (const long delay = chunk_delay_ms.load(); delay > 0) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                               }
                               std::size_t n = std::min<std::size_t>(want, kChunk);
                               if (offset < drop_at)
                                 n = static_cast<std::size_t>(std::min<std::uint64_t>(n, drop_at - offset));
                               if (offset < stall_at)
                                 n = static_cast<std::size_t>(std::min<std::uint64_t>(n, stall_at - offset));
                               std::vector<char> buf(n);
                               fill_version_bytes(seed, *head, first + offset, buf);
                               if (!sink.write(buf.data(), n)) return false;
                               std::lock_guard guard(mutex);
                               if (log_index < log.size()) log[log_index].bytes_sent += n;
                               return true;
                             });
  }
};

FakeHub::FakeHub() : FakeHub(FakeHubOptions{}) {}

FakeHub::FakeHub(const FakeHubOptions& options) : state_(std::make_unique<State>()) {
  State* s = state_.get();
  s->bind_address = options.bind_address;
  s->server.set_pre_routing_handler([s](const httplib::Request&, httplib::Response&) {
    ++s->requests_seen;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s->server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  s->server.Get(R"(^/(hf|mirror)/api/models/([^/]+/[^/]+)/tree/([^/]+)$)",
                [s](const httplib::Request& req, httplib::Response& res) {
                  s->hf_listing(req.matches[1].str(), req.matches[2].str(), res);
                });
  s->server.Get(R"(^/(hf|mirror)/api/models/([^/]+/[^/]+)(?:/revision/[^/]+)?$)",
                [s](const httplib::Request& req, httplib::Response& res) {
                  s->hf_info(req.matches[1].str(), req.matches[2].str(), res);
                });
  s->server.Get(R"(^/(hf|mirror)/([^/]+/[^/]+)/resolve/([^/]+)/(.+)$)",
                [s](const httplib::Request& req, httplib::Response& res) {
                  s->serve_file(req.matches[1].str(), req.matches[2].str(), req.matches[3].str(),
                                req.matches[4].str(), req, res);
                });
  s->server.Get(
      R"(^/ms/api/v1/models/([^/]+/[^/]+)/repo/files$)",
      [s](const httplib::Request& req, httplib::Response& res) { s->ms_listing(req.matches[1].str(), res); });
  s->server.Get(R"(^/ms/api/v1/models/([^/]+/[^/]+)/repo$)",
                [s](const httplib::Request& req, httplib::Response& res) {
                  s->serve_file("ms", req.matches[1].str(), req.get_param_value("Revision"),
                                req.get_param_value("FilePath"), req, res);
                });
  s->server.Get(R"(^/direct/(.+)$)", [s](const httplib::Request& req, httplib::Response& res) {
    s->serve_file("direct", "", "", req.matches[1].str(), req, res);
  });
  s->server.Get(R"(^/redirect/(.+)$)", [s](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(s->mutex);
    const std::string name = req.matches[1].str();
    const auto it = s->redirects.find(name);
    const int status = it == s->redirects.end() ? 404 : it->second.second;
    s->log_request("redirect", "redirect", name, req.get_header_value("Range"), status);
    res.status = status;
    if (it != s->redirects.end()) res.set_header("Location", it->second.first);
  });
  if (options.port == 0) {
    s->port = s->server.bind_to_any_port(options.bind_address);
  } else if (s->server.bind_to_port(options.bind_address, options.port)) {
    s->port = options.port;
  }
  if (s->port <= 0) throw std::runtime_error("fake hub: cannot bind " + options.bind_address);
  s->thread = std::thread([s] { s->server.listen_after_bind(); });
  s->server.wait_until_ready();
}

FakeHub::~FakeHub() {
  state_->stopping = true;
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::string FakeHub::base_url() const {
  return fmt::format("http://{}:{}", state_->bind_address, state_->port);
}

int FakeHub::port() const {
  return state_->port;
}

void FakeHub::add_direct_file(const FakeFile& file) {
  std::lock_guard lock(state_->mutex);
  // Direct files live in a repository without a name, which no hub route
  // can reach (hub repository ids always hold a '/').
  Repo& repo = state_->repos[""];
  if (repo.commits.empty()) repo.commits.push_back(hex_of(0, 0, 40));
  FileEntry entry{file.path, file.lfs, {}};
  state_->add_version(repo, entry, file.seed, file.size, file.head);
  repo.files.push_back(std::move(entry));
}

void FakeHub::add_redirect(const std::string& name, const std::string& location, int status) {
  std::lock_guard lock(state_->mutex);
  state_->redirects[name] = {location, status};
}

std::size_t FakeHub::requests_seen() const {
  return state_->requests_seen.load();
}

void FakeHub::add_repo(const std::string& repo_id, const std::vector<FakeFile>& files) {
  std::lock_guard lock(state_->mutex);
  Repo& repo = state_->repos[repo_id];
  repo.commits.push_back(hex_of(repo_id.size(), state_->repos.size() * 131 + repo.commits.size(), 40));
  for (const FakeFile& f : files) {
    FileEntry entry{f.path, f.lfs, {}};
    state_->add_version(repo, entry, f.seed, f.size, f.head);
    repo.files.push_back(std::move(entry));
  }
}

void FakeHub::replace_file(const std::string& repo_id, const std::string& path, std::uint64_t seed,
                           std::uint64_t size) {
  std::lock_guard lock(state_->mutex);
  Repo& repo = state_->repos.at(repo_id);
  FileEntry* file = repo.find(path);
  if (!file) throw std::runtime_error("fake hub: no file " + path);
  repo.commits.push_back(hex_of(seed, repo.commits.size(), 40));
  state_->add_version(repo, *file, seed, size == UINT64_MAX ? file->versions.back().size : size);
}

FakeFile FakeHub::current_file(const std::string& repo_id, const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  Repo& repo = state_->repos.at(repo_id);
  FileEntry* file = repo.find(path);
  if (!file) throw std::runtime_error("fake hub: no file " + path);
  return {file->path, file->versions.back().size, file->versions.back().seed, file->lfs};
}

std::string FakeHub::commit_of(const std::string& repo_id) const {
  std::lock_guard lock(state_->mutex);
  return state_->repos.at(repo_id).commits.back();
}

void FakeHub::set_chunk_delay(std::chrono::milliseconds delay) {
  state_->chunk_delay_ms = static_cast<long>(delay.count());
}

void FakeHub::add_fault(const FakeFault& fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults.push_back(fault);
  state_->fault_seen.push_back(0);
}

void FakeHub::clear_faults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
  state_->fault_seen.clear();
}

std::vector<FakeRequest> FakeHub::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

void FakeHub::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->log.clear();
}

}  // namespace ardvex::testing
