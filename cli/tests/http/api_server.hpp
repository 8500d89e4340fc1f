// Fixtures of the API tests: the runner's API handlers mounted on a real
// HTTP server on 127.0.0.1 (port chosen by the system), the real inference
// worker on the generated tiny models, and a model library that knows the
// built-in catalog with chosen models installed.
#pragma once

#include <cpp-httplib/httplib.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ardvex/models/catalog_model.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "../support/local_file_directory.hpp"
#include "serve/http/api_state.hpp"
#include "serve/worker.hpp"

namespace ardvex::http::test {

// The built-in catalog, with the models whose run ids are given installed.
class CatalogDirectory : public serve::LocalFileDirectory {
 public:
  CatalogDirectory(std::vector<models::CatalogModel> catalog, std::set<std::string> installed);
  std::optional<resolution::CatalogEntry> find_catalog_model(std::string_view name) const override;
  bool is_model_installed(std::string_view id) const override;
  std::vector<resolution::CatalogEntry> builtin_catalog_models() const override;

 private:
  std::vector<models::CatalogModel> catalog_;
  std::set<std::string> installed_;
};

resolution::CatalogEntry to_entry(const models::CatalogModel& model);

class ApiServer {
 public:
  explicit ApiServer(std::shared_ptr<const ApiState> state);
  ~ApiServer();
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  httplib::Client client() const;
  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// The inference worker on its own thread, joined when dropped.
class RealWorker {
 public:
  explicit RealWorker(std::optional<std::string> initial_model);
  ~RealWorker();
  serve::JobSender sender() const { return sender_; }

 private:
  serve::JobSender sender_;
  serve::ActivityTime activity_{0};
  serve::LoadedModelSlot slot_;
  std::thread thread_;
};

// The real worker, with no model loaded at first, behind the API routes, in
// a temporary HOME whose configuration switches the memory guard off.
class RealWorkerApiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  ardvex::testing::TempHome home;
  std::unique_ptr<RealWorker> worker;
  std::unique_ptr<ApiServer> server;
};

// A job queue whose worker is gone: every send fails.
serve::JobSender closed_job_sender();

// POSTs `body` as JSON and returns (status, body); status -1 when the request failed.
std::pair<int, std::string> post_json(httplib::Client& client, const std::string& path,
                                      const std::string& body,
                                      const std::string& content_type = "application/json");

}  // namespace ardvex::http::test
