// Space bookings of running downloads in the ledger of the data root. Each
// download books the bytes it still has to fetch onto its store root before
// its first transfer, and a new booking counts the others on the same root
// as already used. A booking lives while its download holds the model's
// store lock; a booking whose model lock is free is left over from a process
// that died and is dropped by the next booking. Every read-modify-write
// happens under the ledger's lock. A ledger that cannot be read is never
// replaced by an empty one: a read error refuses the booking, and a file
// that does not parse is kept aside before a fresh ledger is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "ardvex/models/store_paths.hpp"

namespace ardvex::models {

inline constexpr std::uint64_t kReservationMarginPercent = 15;
inline constexpr std::uint64_t kReservationMinMargin = 20'000'000'000ULL;
inline constexpr std::string_view kLedgerDamagedSuffix = ".damaged";

// max(15 % of total, 20 GB), saturating: the disk that holds the store keeps
// room for the system and other programs, however small the download.
std::uint64_t reservation_margin(std::uint64_t total);
// "500MB" below 1 GiB, "30.0GB" from there.
std::string format_reservation_size(std::uint64_t bytes);

class ReservationGuard {
 public:
  ReservationGuard(std::filesystem::path ledger_dir, std::string job_id)
      : ledger_dir_(std::move(ledger_dir)), job_id_(std::move(job_id)) {}
  ReservationGuard(ReservationGuard&& other) noexcept;
  ReservationGuard& operator=(ReservationGuard&&) = delete;
  ReservationGuard(const ReservationGuard&) = delete;
  ~ReservationGuard();
  const std::string& job_id() const { return job_id_; }

 private:
  std::filesystem::path ledger_dir_;
  std::string job_id_;  // empty once moved from
};

// The booking against a given ledger folder and store roots (code → store path).
StoreResult<ReservationGuard> reserve_download_space_in(
    const std::filesystem::path& ledger_dir, const std::map<std::string, std::filesystem::path>& roots,
    std::string_view root_code, std::string_view model_id, std::uint64_t need, std::uint64_t have);
// The same in the data root over the current store roots.
StoreResult<ReservationGuard> reserve_download_space(std::string_view root_code, std::string_view model_id,
                                                     std::uint64_t need, std::uint64_t have);

// Store roots by their ledger code: "builtin", else the volume's code.
std::map<std::string, std::filesystem::path> store_roots_by_code();

}  // namespace ardvex::models
