#include "api_server.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ardvex/common/config.hpp"
#include "serve/http/api_routes.hpp"
#include "serve/http/upload_form.hpp"
#include "serve/worker/queue.hpp"

namespace ardvex::http::test {

resolution::CatalogEntry to_entry(const models::CatalogModel& model) {
  resolution::CatalogEntry e;
  e.id = model.id;
  e.run_id = models::format_family_variant_run_id(model);
  e.category = static_cast<resolution::Category>(static_cast<int>(model.category));
  e.ready = model.ready;
  e.companion = model.companion;
  return e;
}

CatalogDirectory::CatalogDirectory(std::vector<models::CatalogModel> catalog, std::set<std::string> installed)
    : catalog_(std::move(catalog)), installed_(std::move(installed)) {}

std::optional<resolution::CatalogEntry> CatalogDirectory::find_catalog_model(std::string_view name) const {
  for (const auto& m : catalog_) {
    if (models::catalog_model_matches(m, name)) return to_entry(m);
  }
  return std::nullopt;
}

bool CatalogDirectory::is_model_installed(std::string_view id) const {
  return installed_.contains(std::string(id));
}

std::vector<resolution::CatalogEntry> CatalogDirectory::builtin_catalog_models() const {
  std::vector<resolution::CatalogEntry> out;
  for (const auto& m : catalog_) out.push_back(to_entry(m));
  return out;
}

ApiServer::ApiServer(std::shared_ptr<const ApiState> state) {
  for (auto& [key, handler] : make_api_handlers(std::move(state))) {
    const auto space = key.find(' ');
    const std::string method = key.substr(0, space);
    const std::string path = key.substr(space + 1);
    if (method == "GET") {
      server_.Get(path, handler);
    } else if (method == "DELETE") {
      server_.Delete(path, handler);
    } else if (takes_upload_form(path)) {
      server_.Post(path, ordered_upload_handler(handler, [](const httplib::Request&, httplib::Response& res) {
                     res.status = 413;
                   }));
    } else {
      server_.Post(path, handler);
    }
  }
  install_multipart_error_answer(server_);
  server_.new_task_queue = [] { return new httplib::ThreadPool(8); };
  port_ = server_.bind_to_any_port("127.0.0.1");
  EXPECT_GT(port_, 0);
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  server_.wait_until_ready();
}

ApiServer::~ApiServer() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

httplib::Client ApiServer::client() const {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(std::chrono::seconds(300));
  return c;
}

RealWorker::RealWorker(std::optional<std::string> initial_model) {
  auto [tx, rx] = serve::make_job_queue();
  sender_ = std::move(tx);
  thread_ = serve::spawn_inference_worker(std::move(rx), std::move(initial_model), activity_, slot_);
}

RealWorker::~RealWorker() {
  sender_.reset();
  if (thread_.joinable()) thread_.join();
}

void RealWorkerApiTest::SetUp() {
  setenv("ARDVEX_INFERENCE_THREADS", "2", 1);
  Config config = default_config();
  config.memory_guard = "off";
  ASSERT_TRUE(save_config(config).has_value());
  worker = std::make_unique<RealWorker>(std::nullopt);
  auto state = std::make_shared<ApiState>();
  state->jobs = worker->sender();
  server = std::make_unique<ApiServer>(state);
}

void RealWorkerApiTest::TearDown() {
  server.reset();
  worker.reset();
}

serve::JobSender closed_job_sender() {
  auto [tx, rx] = serve::make_job_queue();
  return std::move(tx);  // the receiver ends here
}

std::pair<int, std::string> post_json(httplib::Client& client, const std::string& path,
                                      const std::string& body, const std::string& content_type) {
  auto res = client.Post(path, body, content_type);
  if (!res) return {-1, httplib::to_string(res.error())};
  return {res->status, res->body};
}

}  // namespace ardvex::http::test
