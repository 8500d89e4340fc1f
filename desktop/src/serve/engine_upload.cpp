#include "serve/engine_upload.hpp"

#include "ardvex/common/http_client.hpp"
#include "serve/account_queries.hpp"
#include "serve/engine_health.hpp"

namespace ardvex::desktop {
namespace {

constexpr std::size_t kReplyLimit = 64u << 20;

}  // namespace

std::expected<EngineReply, UiNotice> post_engine_upload(const UploadTarget& target, std::string_view path,
                                                           const MultipartBody& body,
                                                           std::string_view file_bytes,
                                                           std::chrono::seconds time_limit) {
  if (target.refused) return std::unexpected(*target.refused);
  http::AgentSettings settings;
  settings.connect_timeout = std::chrono::seconds(30);
  settings.stall_timeout = time_limit;
  settings.total_timeout = time_limit;
  settings.max_redirects = 0;
  settings.use_env_proxy = false;
  http::Session session(settings);
  http::Request request;
  const std::uint16_t port = target.port != 0 ? target.port : engine_port();
  request.url = engine_url(port, path);
  request.headers = {{"Authorization", engine_authorization_value()}, {"Content-Type", body.content_type()}};
  // Streamed in three pieces: a long recording is not copied once more.
  request.body_pieces = {body.head, file_bytes, body.closing};

  EngineReply reply;
  http::ReplyHandlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) -> std::optional<std::string> {
    reply.status = head.status;
    return std::nullopt;
  };
  handlers.on_body = [&](std::string_view chunk) -> std::optional<std::string> {
    if (reply.body.size() + chunk.size() > kReplyLimit) return "reply too large";
    reply.body.append(chunk);
    return std::nullopt;
  };
  handlers.cancel = target.stop;
  const auto head = session.send(request, handlers);
  if (head) return reply;
  if (target.stop != nullptr && target.stop->load()) return std::unexpected(UiNotice{});
  if (reply.status > 0 && head.error().kind != http::HttpErrc::TimedOut) {
    return std::unexpected(UiNotice::of("serve.err.interrupted"));
  }
  return std::unexpected(engine_transport_failure_notice(port));
}

}  // namespace ardvex::desktop
