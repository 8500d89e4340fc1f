// GET /v1/models and GET /v1/abilities: what this machine can serve, read
// from the built-in catalog and the model store on every request without
// touching the inference worker. Only ready, installed, stand-alone catalog
// models are listed.
#pragma once

#include <cpp-httplib/httplib.h>

#include "ardvex/models/catalog_model.hpp"
#include "nlohmann/json.hpp"
#include "serve/http/api_state.hpp"

namespace ardvex::http {

nlohmann::json model_list_entry(const models::CatalogModel& model, const ApiState& state);
void handle_list_models(const ApiState& state, httplib::Response& res);
void handle_abilities(const ApiState& state, httplib::Response& res);

}  // namespace ardvex::http
