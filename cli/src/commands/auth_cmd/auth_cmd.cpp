#include "commands/auth_cmd/auth_cmd.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <istream>
#include <ostream>

#include "ardvex/cloud/auth_store.hpp"
#include "ardvex/cloud/base_url.hpp"
#include "ardvex/cloud/identity.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/records/cloud_records.hpp"
#include "ardvex/records/record_io.hpp"
#include "common/cloud_command_error.hpp"

namespace ardvex::cli::auth_cmd {
namespace {

constexpr int kCodeAttempts = 3;

// One compact JSON line, flushed at once so a reading parent sees it.
void emit_line(std::ostream& out, const nlohmann::json& line) {
  out << records::write_record_line(line);
  out.flush();
}

}  // namespace

CommandResult<std::string> prompt_line(std::string_view prompt, const AuthStreams& io) {
  *io.out << prompt;
  io.out->flush();
  if (!*io.out) return std::unexpected(CommandError("写出提示失败"));
  std::string line;
  std::getline(*io.in, line);
  if (io.in->bad()) return std::unexpected(CommandError("读取输入失败"));
  return std::string(trim_unicode_ws(line));
}

CommandResult<> run_email_code_login(const AuthStreams& io, const cloud::CompletionSteps& steps) {
  auto base = cloud::resolve_cloud_base_url();
  if (!base) return failed(base.error());
  auto email = prompt_line(kEmailPrompt, io);
  if (!email) return std::unexpected(std::move(email.error()));
  if (!cloud::is_plausible_email(*email)) return std::unexpected(CommandError(std::string(kEmailMalformed)));
  if (auto sent = cloud::send_email_code(*base, *email); !sent) return failed(sent.error());
  *io.out << "验证码已发送至 " << *email << '\n';

  std::string sign_in_token;
  for (int attempt = 1;; ++attempt) {
    auto code = prompt_line(kCodePrompt, io);
    if (!code) return std::unexpected(std::move(code.error()));
    auto token = cloud::sign_in_with_email_code(*base, *email, *code);
    if (token) {
      sign_in_token = std::move(*token);
      break;
    }
    const cloud::CloudError& e = token.error();
    const bool refused = e.kind == cloud::CloudErrc::Request && e.status >= 400 && e.status <= 499;
    if (!refused || attempt == kCodeAttempts) return failed(e);
    // The service's own wording is not shown for a wrong code.
    *io.out << "验证码不对，请重试（" << attempt << "/" << kCodeAttempts << "）\n";
  }

  auto signed_in = cloud::finish_cloud_login(*base, sign_in_token, *email, steps);
  if (!signed_in) return failed(signed_in.error());
  *io.out << "✓ 已登录 " << *email << '\n';
  return {};
}

CommandResult<> run_device_code_login(bool json, const AuthStreams& io, const DeviceLoginEnv& env) {
  auto base = cloud::resolve_cloud_base_url();
  if (!base) return failed(base.error());
  auto code = cloud::request_device_code(*base);
  if (!code) return failed(code.error());

  if (json) {
    emit_line(*io.out, records::device_login_pending(code->user_code, code->verification_uri,
                                                     code->verification_uri_complete));
  } else {
    *io.out << "请在浏览器打开并输入授权码：\n"
            << "  地址: " << code->verification_uri << '\n'
            << "  授权码: " << code->user_code << '\n'
            << "（等待授权中，最多 " << code->expires_in / 60 << " 分钟…）\n";
    io.out->flush();
    if (env.open_browser) env.open_browser(code->verification_uri_complete);
  }

  auto signed_in = [&]() -> cloud::CloudResult<std::string> {
    auto token = cloud::wait_for_device_token(*base, *code, *env.clock);
    if (!token) return std::unexpected(std::move(token.error()));
    return cloud::finish_cloud_login(*base, *token, std::nullopt, env.steps);
  }();
  if (!signed_in) {
    if (json) emit_line(*io.out, records::device_login_error(signed_in.error().message));
    return failed(signed_in.error());
  }
  if (json) {
    emit_line(*io.out, records::device_login_done(*signed_in));
  } else {
    *io.out << "✓ 已登录 " << *signed_in << '\n';
  }
  return {};
}

CommandResult<> run_logout(const AuthStreams& io) {
  auto auth = cloud::load_auth();
  if (!auth) {
    *io.out << "当前未登录\n";
    return {};
  }
  if (auth->key_id) {
    auto revoked = [&]() -> cloud::CloudResult<void> {
      auto base = cloud::resolve_cloud_base_url();
      if (!base) return std::unexpected(std::move(base.error()));
      return cloud::revoke_api_key(*base, auth->token, *auth->key_id);
    }();
    if (!revoked) {
      *io.err << "提示：服务端凭证吊销失败（" << revoked.error().message
              << "）；已清除本地登录态，可在网页端手动吊销。\n";
    }
  }
  auto dir = resolve_active_profile_dir();
  if (!dir) return std::unexpected(CommandError(dir.error()));
  const std::filesystem::path path = cloud::auth_file_in(*dir);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return std::unexpected(CommandError(ec.message()).wrap("删除 token 失败: " + path.string()));
  }
  *io.out << "✓ 已退出登录：" << auth->email << '\n';
  return {};
}

CommandResult<> print_auth_status(bool json, const AuthStreams& io) {
  auto auth = cloud::load_auth();
  if (!auth) {
    if (json) {
      emit_line(*io.out, records::auth_status_report(std::nullopt, std::nullopt));
    } else {
      *io.out << "未登录（`ardvex auth login`）\n";
    }
    return {};
  }
  std::optional<records::AccountReply> reply;
  if (auto key = cloud::load_stored_api_key()) {
    if (auto base = cloud::resolve_cloud_base_url()) reply = cloud::fetch_account_reply(*base, *key);
  }
  if (json) {
    emit_line(*io.out, records::auth_status_report(auth->email, reply));
    return {};
  }
  *io.out << "已登录: " << auth->email << '\n';
  if (reply && reply->plan && reply->available) {
    *io.out << "  套餐: " << *reply->plan << " · 可用算力: " << fmt::format("{}", *reply->available)
            << " 小时\n";
  } else {
    *io.out << "  （云端账号信息暂不可用：离线或登录已过期）\n";
  }
  return {};
}

CommandResult<> print_handoff_token(const AuthStreams& io) {
  auto key = cloud::load_stored_api_key();
  if (!key) return std::unexpected(CommandError(std::string(kNotSignedInForHandoff)));
  auto base = cloud::resolve_cloud_base_url();
  if (!base) return failed(base.error());
  auto token = cloud::generate_one_time_token(*base, *key);
  if (!token) return failed(token.error());
  *io.out << *token << '\n';
  return {};
}

}  // namespace ardvex::cli::auth_cmd
