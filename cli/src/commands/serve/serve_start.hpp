// What `serve` does to the model store before it starts the runner: refuse
// a store written in a newer format, bring interrupted moves between disks
// to an end (fail-open: a failure is logged and the start goes on), and the
// maintenance threads that run beside the server for its whole life.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

namespace ardvex::cli {

// The models root's store-format check; the error is the text to print.
std::expected<void, std::string> check_models_root_store_format();
// One relocation recovery, logged as the serve start reports it.
void run_serve_start_recovery();
// Catalog refreshes while the cached catalog stays unusable, at most two hours.
void spawn_catalog_refresh_thread();
// The same loop with its timing given, run on the calling thread.
struct CatalogRefreshTiming {
  std::chrono::seconds give_up_after{7200};
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::seconds)> sleep;
};
void run_catalog_refresh_loop(const CatalogRefreshTiming& timing);
// One background pass converting plain model folders to the content-addressed layout.
void spawn_cas_migration_thread();
// Relocation recovery every 300 s, for the life of the process.
void spawn_relocation_recovery_thread();

}  // namespace ardvex::cli
