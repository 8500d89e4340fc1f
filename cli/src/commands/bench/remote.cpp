#include "commands/bench/remote.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "ardvex/common/curl_library.hpp"
#include "ardvex/common/ip_address.hpp"
#include "ardvex/common/utf8.hpp"
#include "common/text_format.hpp"

namespace ardvex::cli::bench {
namespace {

constexpr std::string_view kBadScheme = "--base-url 只接受 http:// 或 https:// 开头的地址（你给的是 {}）";
constexpr std::string_view kHasQuery =
    "--base-url 不要带查询参数或锚点（`?…` / `#…`）——那里常藏签名或 token，而这个地址会原样写进跑分记录。"
    "凭据请用 --api-key 传。";
constexpr std::string_view kHasUserInfo =
    "--base-url 里不要带用户名密码——这个地址会原样写进跑分记录，而记录是要拿去贴给别人比对的。凭据请用 "
    "--api-key 传。";
constexpr std::string_view kKeyInClear =
    "--api-key 不会经明文 http:// 发往本机以外的 {}——密钥会在网络上裸奔。请改用 https:// 地址；"
    "确认这条链路可信时加 --allow-insecure-key";
constexpr std::string_view kConnectFailed = "连不上 {}：{}";
constexpr std::string_view kNotUtf8 = "模型名或测试材料不是有效的 UTF-8 文本，无法发给 {}";
constexpr std::string_view kHttpStatus = "{} 返回 {}：{}";
constexpr std::string_view kReadFailed = "读流式响应失败：{}";
constexpr std::string_view kLineTooLong =
    "{} 的流式响应里出现超过 {}KB 仍未换行的一行——这不像是正常的 OpenAI 兼容输出";
constexpr std::string_view kEventTooLarge =
    "{} 的流式响应里出现超过 {}KB 的单个事件——这不像是正常的 OpenAI 兼容输出";
constexpr std::string_view kNothingReturned =
    "{} 一个字都没返回——检查模型名 `{}` 在那边是否存在（它与本机的模型名多半不同）";
constexpr std::string_view kUnfinished =
    "{} 的流式响应没有收尾标记（`[DONE]` / `finish_reason`）就断了——这一轮是中途夭折的，不能当成有效采样。"
    "**整次远端跑分就此中止**：同一个端点每轮都会这样，继续跑没有意义。";

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The host of "scheme://authority/..." without port or brackets.
std::string url_host(std::string_view url) {
  std::string_view rest = url.substr(url.find("://") + 3);
  rest = rest.substr(0, rest.find('/'));
  if (rest.starts_with('[')) return std::string(rest.substr(1, rest.find(']') - 1));
  return std::string(rest.substr(0, rest.find(':')));
}

bool is_loopback_host(const std::string& host) {
  std::string lower;
  for (char c : host) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower == "localhost" || lower.ends_with(".localhost")) return true;
  const auto ip = net::parse_ip(lower);
  if (!ip) return false;
  if (!ip->v6) return ip->bytes[0] == 127;
  const net::IpAddress one{true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
  return *ip == one;
}

std::optional<std::uint64_t> unsigned_member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

}  // namespace

CommandResult<std::string> check_base_url(std::string_view given) {
  std::string_view url = trim(given);
  while (url.ends_with('/')) url.remove_suffix(1);
  if (!url.starts_with("http://") && !url.starts_with("https://")) return refuse(kBadScheme, url);
  if (url.find_first_of("?#") != std::string_view::npos) return refuse(kHasQuery);
  const std::string_view after = url.substr(url.find("://") + 3);
  if (after.substr(0, after.find('/')).find('@') != std::string_view::npos) return refuse(kHasUserInfo);
  return std::string(url);
}

CommandResult<> check_key_transport(std::string_view base_url, bool has_key, bool allow_plain_http) {
  if (!has_key || allow_plain_http || !base_url.starts_with("http://")) return {};
  const std::string host = url_host(base_url);
  if (is_loopback_host(host)) return {};
  return refuse(kKeyInClear, host);
}

CommandResult<> SseBenchReader::feed(std::string_view bytes, std::uint64_t now_ms) {
  while (!bytes.empty() && !done_) {
    const std::size_t newline = bytes.find('\n');
    const std::size_t take = newline == std::string_view::npos ? bytes.size() : newline + 1;
    pending_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (newline == std::string_view::npos) {
      if (pending_.size() > kMaxSseLine) return refuse(kLineTooLong, base_url_, kMaxSseLine / 1024);
      break;
    }
    std::string text = std::move(pending_);
    pending_.clear();
    if (auto handled = line(text, now_ms); !handled) return handled;
  }
  return {};
}

CommandResult<> SseBenchReader::line(std::string_view text, std::uint64_t now_ms) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) {
    complete_event(now_ms);
    return {};
  }
  if (!text.starts_with("data:")) return {};
  std::string_view data = text.substr(5);
  while (!data.empty() && is_blank(data.front())) data.remove_prefix(1);
  if (has_data_) event_ += '\n';
  event_ += data;
  has_data_ = true;
  if (event_.size() > kMaxSseLine) return refuse(kEventTooLarge, base_url_, kMaxSseLine / 1024);
  return {};
}

void SseBenchReader::complete_event(std::uint64_t now_ms) {
  if (!has_data_) return;
  const std::string data(trim(event_));
  event_.clear();
  has_data_ = false;
  if (data == "[DONE]") {
    finished_ = true;
    done_ = true;
    return;
  }
  const nlohmann::json event = nlohmann::json::parse(data, nullptr, false);
  if (event.is_discarded() || !event.is_object()) return;
  if (const auto choices = event.find("choices");
      choices != event.end() && choices->is_array() && !choices->empty() && (*choices)[0].is_object()) {
    const nlohmann::json& choice = (*choices)[0];
    if (const auto delta = choice.find("delta"); delta != choice.end() && delta->is_object()) {
      if (const auto content = delta->find("content"); content != delta->end() && content->is_string()) {
        if (!content->get_ref<const std::string&>().empty()) {
          if (!got_piece_) ttft_ms_ = now_ms;
          got_piece_ = true;
        }
      }
    }
    if (const auto reason = choice.find("finish_reason"); reason != choice.end() && !reason->is_null()) {
      finished_ = true;
    }
  }
  if (const auto usage = event.find("usage"); usage != event.end() && usage->is_object()) {
    prompt_tokens_ = unsigned_member(*usage, "prompt_tokens").value_or(0);
    completion_tokens_ = unsigned_member(*usage, "completion_tokens").value_or(0);
  }
}

CommandResult<RawReading> SseBenchReader::finish(std::string_view model, std::uint64_t total_ms) {
  if (!done_) {
    if (!pending_.empty()) {
      std::string text = std::move(pending_);
      pending_.clear();
      if (auto handled = line(text, total_ms); !handled) return std::unexpected(handled.error());
    }
    complete_event(total_ms);
  }
  if (!got_piece_) return refuse(kNothingReturned, base_url_, model);
  if (!finished_) return refuse(kUnfinished, base_url_);
  return RawReading{ttft_ms_, prompt_tokens_, completion_tokens_, total_ms, 0};
}

namespace {

struct Exchange {
  SseBenchReader* reader = nullptr;
  std::chrono::steady_clock::time_point started;
  long status = 0;
  const http::Curl* api = nullptr;
  CURL* curl = nullptr;
  std::string error_body;
  std::optional<CommandError> failure;
};

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
          .count());
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (exchange->status == 0)
    exchange->api->curl_easy_getinfo(exchange->curl, CURLINFO_RESPONSE_CODE, &exchange->status);
  if (exchange->status >= 400) {
    if (exchange->error_body.size() < 4096) exchange->error_body.append(data, n);
    return n;
  }
  if (exchange->reader->done()) return n;
  auto fed = exchange->reader->feed(std::string_view(data, n), elapsed_ms(exchange->started));
  if (!fed) {
    exchange->failure = fed.error();
    return 0;
  }
  return n;
}

// The first `limit` characters (UTF-8 code points) of `text`.
std::string first_chars(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size() && count < limit) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return std::string(text.substr(0, i));
}

}  // namespace

CommandResult<RawReading> run_remote_repetition(const RemoteRequest& request) {
  // A JSON body carries only UTF-8 text.
  if (!is_valid_utf8(request.model) || !is_valid_utf8(request.prompt)) return refuse(kNotUtf8, request.base_url);
  const nlohmann::json body = {
      {"model", request.model},
      {"messages", nlohmann::json::array({{{"role", "user"}, {"content", request.prompt}}})},
      {"max_tokens", request.max_tokens},
      {"temperature", 0.0},
      {"stream", true},
      {"stream_options", {{"include_usage", true}}},
  };
  const std::string payload = body.dump();
  const std::string url = request.base_url + "/chat/completions";
  const auto loaded = http::curl_library();
  if (!loaded) return refuse(kConnectFailed, request.base_url, loaded.error());
  const http::Curl& api = **loaded;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(api.curl_easy_init(), api.curl_easy_cleanup);
  if (!curl) return refuse(kConnectFailed, request.base_url, "libcurl 初始化失败");
  curl_slist* headers = nullptr;
  headers = api.curl_slist_append(headers, "Content-Type: application/json");
  headers = api.curl_slist_append(headers, "Accept: text/event-stream");
  if (request.api_key)
    headers = api.curl_slist_append(headers, ("Authorization: Bearer " + *request.api_key).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, api.curl_slist_free_all);

  SseBenchReader reader(request.base_url);
  Exchange exchange;
  exchange.reader = &reader;
  exchange.api = &api;
  exchange.curl = curl.get();
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  api.curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  api.curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  api.curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  api.curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  api.curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
  api.curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  api.curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 30'000L);
  // No byte for 300 s ends the exchange: the read time-out.
  api.curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  api.curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 300L);
  api.curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  api.curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  api.curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  api.curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 8192L);

  exchange.started = std::chrono::steady_clock::now();
  const CURLcode code = api.curl_easy_perform(h);
  const std::uint64_t total = elapsed_ms(exchange.started);
  if (exchange.failure) return std::unexpected(*exchange.failure);
  if (exchange.status == 0) api.curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &exchange.status);
  if (exchange.status >= 400) {
    return refuse(kHttpStatus, request.base_url, exchange.status, first_chars(exchange.error_body, 300));
  }
  if (code != CURLE_OK) {
    const std::string cause = error_text[0] != '\0' ? std::string(error_text) : api.curl_easy_strerror(code);
    const bool connected = code != CURLE_COULDNT_CONNECT && code != CURLE_COULDNT_RESOLVE_HOST &&
                           code != CURLE_COULDNT_RESOLVE_PROXY && exchange.status != 0;
    if (!connected) return refuse(kConnectFailed, request.base_url, cause);
    return refuse(kReadFailed, cause);
  }
  return reader.finish(request.model, total);
}

}  // namespace ardvex::cli::bench
