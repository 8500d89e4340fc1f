#include "serve/http/api_routes.hpp"

#include "serve/anthropic.hpp"
#include "serve/ocr.hpp"
#include "serve/openai.hpp"
#include "serve/openai/diarize.hpp"
#include "serve/openai/models.hpp"
#include "serve/openai/transcriptions.hpp"
#include "serve/runner/admin.hpp"

namespace ardvex::http {

serve::RunnerHandlers make_api_handlers(std::shared_ptr<const ApiState> state) {
  serve::RunnerHandlers h;
  h["POST /v1/chat/completions"] = [state](const httplib::Request& req, httplib::Response& res) {
    handle_chat_completions(*state, req, res);
  };
  h["POST /v1/embeddings"] = [state](const httplib::Request& req, httplib::Response& res) {
    handle_embeddings(*state, req, res);
  };
  h["POST /v1/audio/transcriptions"] = [state](const httplib::Request& req, httplib::Response& res) {
    handle_transcription(*state, req, res);
  };
  h["POST /v1/diarize"] = [state](const httplib::Request& req, httplib::Response& res) {
    handle_diarize(*state, req, res);
  };
  h["POST /v1/ocr"] = [state](const httplib::Request& req, httplib::Response& res) {
    handle_ocr(*state, req, res);
  };
  h["GET /v1/models"] = [state](const httplib::Request&, httplib::Response& res) {
    handle_list_models(*state, res);
  };
  h["GET " + std::string(serve::kModelByIdPath)] = [state](const httplib::Request& req, httplib::Response& res) {
    handle_get_model(*state, req.matches[1].str(), res);
  };
  h["GET /v1/abilities"] = [state](const httplib::Request&, httplib::Response& res) {
    handle_abilities(*state, res);
  };
  h["POST /admin/load"] = [state](const httplib::Request& req, httplib::Response& res) {
    admin_load(*state, req, res);
  };
  h["POST /admin/sleep"] = [state](const httplib::Request&, httplib::Response& res) {
    admin_sleep(*state, res);
  };
  serve::add_messages_handlers(h, state);
  return h;
}

}  // namespace ardvex::http
