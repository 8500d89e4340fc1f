// The maker's cloud service on 127.0.0.1 for tests, as far as the account
// requests go: e-mail codes, device codes with a scripted approval, sign-in
// tokens, API keys that can be created and revoked, the account answer and
// one-time tokens; and the fine-tuning requests: recipes, jobs that can be
// created (idempotent by requestId), listed, moved to a status and
// cancelled, and scripted download grants. Every request is recorded with its headers and body, and
// any path can be made to answer a given status and body a number of times.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ardvex::testing {

struct CloudRequestSeen {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names lower-case
  std::string body;
  std::string header(const std::string& name) const;
};

struct CloudApiKey {
  std::string key;
  std::string id;
  std::string name;
  std::string device;
  std::string email;
  bool revoked = false;
};

// One answer of /auth/device/token to a poll before the approval.
struct DevicePollAnswer {
  int status = 400;
  std::string body;
};

class FakeCloud {
 public:
  FakeCloud();
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:<port>"

  // The e-mail code the service accepts for this address.
  void set_email_code(const std::string& email, const std::string& code);
  // The body of the device-code answer; by default a complete one with an
  // interval of 3 s and 600 s to expire.
  void set_device_code_body(const std::string& body);
  // The answers to the polls, in order, before the approval; once used up,
  // the poll gets the sign-in token of `email`.
  void script_device_polls(std::vector<DevicePollAnswer> answers, const std::string& email);
  // The `subscription` member of the account answer to an API key (raw
  // JSON); none leaves the member out.
  void set_subscription(std::optional<std::string> json);
  // The next `times` requests to `path` get this answer instead.
  void add_override(const std::string& path, int status, const std::string& body, int times = 1);

  // A live API key for `email`, as a sign-in would have created it.
  std::string issue_api_key(const std::string& email);

  // The `recipes` array of the recipes answer (raw JSON).
  void set_recipes(const std::string& json);
  // Adds or replaces a job (a raw JSON object with at least an id).
  void put_job(const std::string& json);
  void set_job_status(const std::string& id, const std::string& status);
  // The grants the download request hands out for a job, in order; the
  // last one repeats.
  void set_download_grants(const std::string& job_id, std::vector<std::string> grants);
  // The job as the service holds it now (raw JSON), empty when unknown.
  std::string job(const std::string& id) const;

  std::vector<CloudRequestSeen> requests() const;
  std::vector<CloudRequestSeen> requests_to(const std::string& path) const;
  std::vector<CloudApiKey> keys() const;
  std::optional<CloudApiKey> key(const std::string& key) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ardvex::testing
