// What every API route handler of the runner shares: the sending end of the
// worker's job queue, the model library as resolution sees it, the per-model
// settings store, the built-in catalog, and a view of the resident model for
// checks made before a job is queued, and the recent Responses answers.
// Built once when the runner starts; handlers only read it (the queue sender
// and the answer store are safe to use from many threads).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ardvex/models/catalog_model.hpp"
#include "engine/resolution/directory.hpp"
#include "engine/resolution/params.hpp"
#include "engine/resolution/store_directory.hpp"
#include "serve/http/response_store.hpp"
#include "serve/worker.hpp"
#include "serve/worker/job.hpp"

namespace ardvex::http {

struct ApiState {
  serve::JobSender jobs;
  std::shared_ptr<const serve::ModelDirectory> directory = std::make_shared<serve::StoreModelDirectory>();
  std::shared_ptr<serve::SettingsHandle> settings;  // none: no saved per-model settings
  std::vector<models::CatalogModel> catalog;        // the built-in catalog, in its order
  // The id of the model resident now (none: nothing is known about it); the
  // worker may change it at any moment, so it only informs early refusals.
  std::function<std::optional<std::string>()> resident_model;
  std::optional<std::string> served_model;  // the runner's own model (`--model`), as given
  serve::ModelPathPolicy path_policy;       // the worker's own
  // Recent Responses answers; the store locks itself, so handlers share it.
  std::shared_ptr<ResponseStore> responses = std::make_shared<ResponseStore>();
};

}  // namespace ardvex::http
