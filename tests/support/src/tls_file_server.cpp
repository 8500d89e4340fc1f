#include "ardvex/testing/tls_file_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "ardvex/common/child_process.hpp"

namespace ardvex::testing {
namespace {

namespace fs = std::filesystem;

void run_openssl(const std::vector<std::string>& args) {
  platform::SpawnOptions options;
  options.program = "/usr/bin/openssl";
  options.args = args;
  options.stdout_mode = platform::StdStream::Null;
  options.stderr_mode = platform::StdStream::Null;
  auto child = platform::ChildProcess::spawn(options);
  if (!child || child->wait() != 0)
    throw std::runtime_error("tls file server: openssl " + args.front() + " failed");
}

// A CA, and a certificate for 127.0.0.1 that it signed.
void make_certificates(const fs::path& dir) {
  const auto p = [&](const char* name) { return (dir / name).string(); };
  run_openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=ardvex test CA",
               "-keyout", p("ca.key"), "-out", p("ca.pem")});
  run_openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", p("server.key"),
               "-out", p("server.csr")});
  std::ofstream(p("server.ext")) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
  run_openssl({"x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
               "-CAcreateserial", "-days", "2", "-extfile", p("server.ext"), "-out", p("server.pem")});
}

bool write_all(SSL* ssl, const char* data, std::size_t size) {
  while (size > 0) {
    const int n = SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(size, 1 << 16)));
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// "bytes=a-b" or "bytes=a-"; nothing for anything else.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range(const std::string& value,
                                                                   std::uint64_t size) {
  if (!value.starts_with("bytes=")) return std::nullopt;
  const std::size_t dash = value.find('-');
  if (dash == std::string::npos) return std::nullopt;
  try {
    const std::uint64_t first = std::stoull(value.substr(6, dash - 6));
    std::uint64_t last = size - 1;
    if (dash + 1 < value.size())
      last = std::min<std::uint64_t>(std::stoull(value.substr(dash + 1)), size - 1);
    if (first > last) return std::nullopt;
    return std::pair{first, last};
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

struct TlsFileServer::State {
  fs::path ca;
  SSL_CTX* ctx = nullptr;
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<std::int64_t> chunk_delay_ms{0};
  std::thread acceptor;
  std::mutex mutex;
  std::vector<std::thread> workers;
  std::map<std::string, fs::path> files;
  std::set<std::string> expired;
  std::vector<std::string> seen;

  void serve(int fd) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) answer(ssl);
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(fd);
  }

  void answer(SSL* ssl) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t sp1 = head.find(' ');
    const std::size_t sp2 = head.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string range;
    for (std::size_t at = head.find("\r\n"); at != std::string::npos && at + 2 < head.size();) {
      const std::size_t end = head.find("\r\n", at + 2);
      std::string line = head.substr(at + 2, end - at - 2);
      std::string lower = line;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      if (lower.starts_with("range:")) range = line.substr(line.find(':') + 1);
      at = end;
      if (line.empty()) break;
    }
    range.erase(0, range.find_first_not_of(' '));
    fs::path file;
    bool gone = false;
    {
      std::lock_guard lock(mutex);
      seen.push_back(target);
      gone = expired.contains(target);
      const auto it = files.find(target.substr(0, target.find('?')));
      if (it != files.end()) file = it->second;
    }
    const auto plain = [&](const char* status) {
      const std::string text =
          std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      write_all(ssl, text.data(), text.size());
    };
    if (gone) return plain("403 Forbidden");
    if (file.empty()) return plain("404 Not Found");
    std::error_code ec;
    const std::uint64_t size = fs::file_size(file, ec);
    if (ec || size == 0) return plain("404 Not Found");
    std::uint64_t first = 0, last = size - 1;
    std::string status = "200 OK";
    std::string extra;
    if (auto r = parse_range(range, size)) {
      std::tie(first, last) = *r;
      status = "206 Partial Content";
      extra = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
              std::to_string(size) + "\r\n";
    }
    const std::string reply_head = "HTTP/1.1 " + status +
                                   "\r\nContent-Length: " + std::to_string(last - first + 1) +
                                   "\r\nAccept-Ranges: bytes\r\n" + extra + "Connection: close\r\n\r\n";
    if (!write_all(ssl, reply_head.data(), reply_head.size())) return;
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(first));
    std::uint64_t left = last - first + 1;
    std::vector<char> chunk(1 << 16);
    while (left > 0 && in && !stopping) {
      if (const auto pause = chunk_delay_ms.load(); pause > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      in.read(chunk.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(left, chunk.size())));
      const auto got = static_cast<std::size_t>(in.gcount());
      if (got == 0 || !write_all(ssl, chunk.data(), got)) return;
      left -= got;
    }
  }
};

TlsFileServer::TlsFileServer(const fs::path& work_dir) : state_(std::make_unique<State>()) {
  State* s = state_.get();
  make_certificates(work_dir);
  s->ca = work_dir / "ca.pem";
  s->ctx = SSL_CTX_new(TLS_server_method());
  if (!s->ctx ||
      SSL_CTX_use_certificate_file(s->ctx, (work_dir / "server.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(s->ctx, (work_dir / "server.key").c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("tls file server: cannot load the certificate");
  }
  s->listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (s->listener < 0 || ::bind(s->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s->listener, 64) != 0 ||
      ::getsockname(s->listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("tls file server: cannot listen");
  }
  s->port = ntohs(addr.sin_port);
  s->acceptor = std::thread([s] {
    for (;;) {
      const int fd = ::accept(s->listener, nullptr, nullptr);
      if (s->stopping) {
        if (fd >= 0) ::close(fd);
        return;
      }
      if (fd < 0) continue;
      std::lock_guard lock(s->mutex);
      s->workers.emplace_back([s, fd] { s->serve(fd); });
    }
  });
}

TlsFileServer::~TlsFileServer() {
  State* s = state_.get();
  s->stopping = true;
  ::shutdown(s->listener, SHUT_RDWR);
  // A connection of our own wakes the acceptor should shutdown not.
  const int poke = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(s->port));
  (void)::connect(poke, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::close(poke);
  if (s->acceptor.joinable()) s->acceptor.join();
  ::close(s->listener);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(s->mutex);
    workers.swap(s->workers);
  }
  for (auto& t : workers) t.join();
  SSL_CTX_free(s->ctx);
}

std::string TlsFileServer::base_url() const {
  return "https://127.0.0.1:" + std::to_string(state_->port);
}

const fs::path& TlsFileServer::ca_file() const {
  return state_->ca;
}

void TlsFileServer::add_file(const std::string& path, const fs::path& file) {
  std::lock_guard lock(state_->mutex);
  state_->files[path] = file;
}

void TlsFileServer::set_chunk_delay(std::chrono::milliseconds delay) {
  state_->chunk_delay_ms = delay.count();
}

void TlsFileServer::expire(const std::string& target) {
  std::lock_guard lock(state_->mutex);
  state_->expired.insert(target);
}

std::vector<std::string> TlsFileServer::targets_seen() const {
  std::lock_guard lock(state_->mutex);
  return state_->seen;
}

}  // namespace ardvex::testing
