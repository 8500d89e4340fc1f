#include "ardvex/models/space_reservations.hpp"

#include <fmt/format.h>

#include <limits>

#include "ardvex/common/data_root.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/random_id.hpp"
#include "ardvex/models/root_report.hpp"
#include "ardvex/models/store_records.hpp"
#include "ardvex/models/store_roots.hpp"

namespace fs = std::filesystem;

namespace ardvex::models {
namespace {

constexpr std::string_view kLogTarget = "ardvex_models::download::fetch";
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kGiB = 1ULL << 30;
constexpr std::uint64_t kMiB = 1ULL << 20;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > kMax - a ? kMax : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > kMax / a ? kMax : a * b;
}

// Missing: empty. Unreadable: an error, so the file is not replaced. Not
// parsable: moved aside (kept for inspection) and empty.
StoreResult<Ledger> read_ledger_for_booking(const fs::path& dir) {
  const fs::path file = dir / kLedgerFileName;
  auto text = platform::read_whole_file(file);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return Ledger{};
    return fail(StoreErrc::Io, fmt::format("读空间预留账本 {} 失败：{}——为免覆盖其它下载的预留，本次不下载；"
                                           "请检查该文件的权限后重试",
                                           file.string(), io_text(text.error())));
  }
  auto ledger = parse_ledger(*text);
  if (ledger) return std::move(*ledger);
  const fs::path aside = fs::path(file.string() + std::string(kLedgerDamagedSuffix));
  std::error_code ec;
  fs::rename(file, aside, ec);
  if (ec) {
    return fail(StoreErrc::Io,
                fmt::format("空间预留账本 {} 已损坏且无法移到 {}：{}——请检查或删除该文件后重试",
                            file.string(), aside.string(), io_text(ec)));
  }
  log::warn(kLogTarget, fmt::format("空间预留账本 {} 已损坏（{}），原文件已保留为 {}，按空账本继续",
                                    file.string(), ledger.error().context, aside.string()));
  return Ledger{};
}

}  // namespace

std::uint64_t reservation_margin(std::uint64_t total) {
  const std::uint64_t share = saturating_mul(total, kReservationMarginPercent) / 100;
  return std::max(share, kReservationMinMargin);
}

std::string format_reservation_size(std::uint64_t bytes) {
  if (bytes < kGiB) return fmt::format("{:.0f}MB", static_cast<double>(bytes) / static_cast<double>(kMiB));
  return fmt::format("{:.1f}GB", static_cast<double>(bytes) / static_cast<double>(kGiB));
}

ReservationGuard::ReservationGuard(ReservationGuard&& other) noexcept
    : ledger_dir_(std::move(other.ledger_dir_)), job_id_(std::move(other.job_id_)) {
  other.job_id_.clear();
}

ReservationGuard::~ReservationGuard() {
  if (!job_id_.empty()) release_job_reservations(ledger_dir_, job_id_);
}

std::map<std::string, fs::path> store_roots_by_code() {
  std::map<std::string, fs::path> roots;
  for (const StoreRoot& root : resolve_roots()) {
    roots.emplace(std::string(store_root_display_label(root.volume)), root.store_path);
  }
  return roots;
}

StoreResult<ReservationGuard> reserve_download_space_in(const fs::path& ledger_dir,
                                                        const std::map<std::string, fs::path>& roots,
                                                        std::string_view root_code, std::string_view model_id,
                                                        std::uint64_t need, std::uint64_t have) {
  std::error_code ec;
  fs::create_directories(ledger_dir, ec);
  if (ec) return fail(StoreErrc::Io, fmt::format("建 {} 失败: {}", ledger_dir.string(), io_text(ec)));
  auto lock = lock_reservation_ledger(ledger_dir);
  if (!lock)
    return fail(lock.error().kind == LockErrc::Busy ? StoreErrc::Lock : StoreErrc::Io, lock.error().context);
  auto ledger = read_ledger_for_booking(ledger_dir);
  if (!ledger) return std::unexpected(std::move(ledger.error()));

  std::erase_if(ledger->reservations, [&](const Reservation& r) {
    if (r.root_code == root_code && r.model_id == model_id) return true;
    return !reservation_is_live(r, roots);
  });
  const std::uint64_t reserved = reserved_bytes_on_root(ledger->reservations, root_code);
  const std::uint64_t total = saturating_add(need, reserved);
  const std::uint64_t required = saturating_add(total, reservation_margin(total));
  if (have < required) {
    (void)write_reservation_ledger(ledger_dir, *ledger);
    return fail(StoreErrc::Refused,
                fmt::format("目标盘空间不足（含并发预留 {}·需 {}·实剩 {}）——请清理磁盘或等待其它下载完成",
                            format_reservation_size(reserved), format_reservation_size(required),
                            format_reservation_size(have)));
  }
  Reservation booking;
  booking.job_id = generate_random_hex_id();
  booking.root_code = std::string(root_code);
  booking.model_id = std::string(model_id);
  booking.bytes = need;
  booking.owner_pid = platform::current_pid();
  ledger->reservations.push_back(booking);
  if (auto written = write_reservation_ledger(ledger_dir, *ledger); !written) {
    return fail(StoreErrc::Io, written.error().text);
  }
  return ReservationGuard(ledger_dir, booking.job_id);
}

StoreResult<ReservationGuard> reserve_download_space(std::string_view root_code, std::string_view model_id,
                                                     std::uint64_t need, std::uint64_t have) {
  return reserve_download_space_in(resolve_data_root(), store_roots_by_code(), root_code, model_id, need,
                                   have);
}

}  // namespace ardvex::models
