// An https file server on 127.0.0.1 for download tests: a throwaway CA and
// a server certificate for 127.0.0.1 made with the openssl tool, files
// served from disk with byte ranges, and addresses that can be made to
// expire (403) the way a signed link does. Clients trust it through the CA
// file it writes; nothing else trusts it.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ardvex::testing {

class TlsFileServer {
 public:
  // Writes the CA and the server's key and certificate into `work_dir`.
  explicit TlsFileServer(const std::filesystem::path& work_dir);
  ~TlsFileServer();
  TlsFileServer(const TlsFileServer&) = delete;
  TlsFileServer& operator=(const TlsFileServer&) = delete;

  std::string base_url() const;  // "https://127.0.0.1:<port>"
  const std::filesystem::path& ca_file() const;

  // GET `path` (query ignored) serves the file.
  void add_file(const std::string& path, const std::filesystem::path& file);
  // Slows file bodies down: a pause before every 64 KiB sent, so a client's
  // progress can be watched as it moves.
  void set_chunk_delay(std::chrono::milliseconds delay);
  // Requests whose whole target (path and query) is this answer 403.
  void expire(const std::string& target);
  // Request targets in arrival order.
  std::vector<std::string> targets_seen() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ardvex::testing
