#include "ardvex/records/cloud_records.hpp"

#include "ardvex/records/record_io.hpp"

namespace ardvex::records {

RecordResult<Auth> parse_auth_json(std::string_view text) {
  return parse_record_text<Auth>(text);
}

RecordResult<CustomModelStore> parse_custom_models_store_json(std::string_view text) {
  return parse_record_text<CustomModelStore>(text);
}

nlohmann::json term_pair_row(std::string_view source, std::string_view target) {
  return nlohmann::json::array({std::string(source), std::string(target)});
}

nlohmann::json chat_sample_row(const std::vector<ChatSampleMessage>& messages) {
  nlohmann::json list = nlohmann::json::array();
  for (const ChatSampleMessage& m : messages) list.push_back({{"role", m.role}, {"content", m.content}});
  return {{"messages", std::move(list)}};
}

nlohmann::json auth_status_report(const std::optional<std::string>& email,
                                  const std::optional<AccountReply>& reply) {
  nlohmann::json out = {{"logged_in", email.has_value()}};
  if (!email) return out;
  out["email"] = *email;
  if (reply) {
    out["available"] = reply->available ? nlohmann::json(*reply->available) : nlohmann::json(nullptr);
    out["expiresAt"] = reply->expires_at;
    out["plan"] = reply->plan ? nlohmann::json(*reply->plan) : nlohmann::json(nullptr);
  }
  return out;
}

nlohmann::json device_login_pending(std::string_view user_code, std::string_view verification_uri,
                                    std::string_view verification_uri_complete) {
  return {
      {"stage", "pending"},
      {"user_code", std::string(user_code)},
      {"verification_uri", std::string(verification_uri)},
      {"verification_uri_complete",
       std::string(verification_uri_complete.empty() ? verification_uri : verification_uri_complete)},
  };
}

nlohmann::json device_login_done(std::string_view email) {
  return {{"stage", "done"}, {"email", std::string(email)}};
}

nlohmann::json device_login_error(std::string_view message) {
  return {{"stage", "error"}, {"message", std::string(message)}};
}

}  // namespace ardvex::records
