// The fit estimate and the chip bandwidth table.
#include "engine/fit.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/memguard.hpp"

namespace ardvex::cli {
namespace {

TEST(CliFit, LevelsFromThePhysicalCap) {
  struct Case {
    std::optional<uint64_t> total;
    uint64_t model;
    FitLevel level;
  };
  const Case cases[] = {
      {16 * kGiB, 4 * kGiB, FitLevel::Perfect},    // 14 / 4 = 3.5
      {16 * kGiB, 7 * kGiB, FitLevel::Good},       // 2.0
      {16 * kGiB, 10 * kGiB, FitLevel::Strained},  // 1.4
      {16 * kGiB, 14 * kGiB, FitLevel::CantRun},
      {8 * kGiB, 6 * kGiB + kGiB / 2, FitLevel::CantRun},  // cap 6.5 GiB
      {std::nullopt, 4 * kGiB, FitLevel::Unknown},
      {16 * kGiB, 0, FitLevel::Unknown},
  };
  for (const auto& c : cases) {
    const auto est =
        estimate_fit_and_speed(c.model, std::nullopt, std::nullopt, {c.total, 64.0}, std::nullopt);
    EXPECT_EQ(est.level, c.level) << c.model;
    if (c.level == FitLevel::CantRun) {
      EXPECT_EQ(est.est_tps, std::nullopt);
      EXPECT_EQ(est.method, "none");
    }
  }
}

TEST(CliFit, SpeedFromMeasurementOrRoofline) {
  const MachineProfile machine{16 * kGiB, 64.0};
  const uint64_t four_gb = 4'000'000'000;
  auto dense = estimate_fit_and_speed(four_gb, std::nullopt, std::nullopt, machine, std::nullopt);
  ASSERT_TRUE(dense.est_tps);
  EXPECT_NEAR(*dense.est_tps, 8.8, 1e-9);
  EXPECT_EQ(dense.method, "roofline");
  EXPECT_FALSE(dense.calibrated);
  auto moe = estimate_fit_and_speed(four_gb, 3'000'000'000, 30'000'000'000, machine, std::nullopt);
  EXPECT_NEAR(*moe.est_tps, 88.0, 1e-9);
  auto measured = estimate_fit_and_speed(four_gb, std::nullopt, std::nullopt, machine, 25.3);
  EXPECT_EQ(measured.est_tps, 25.3);
  EXPECT_EQ(measured.method, "measured");
  EXPECT_TRUE(measured.calibrated);
  for (double ignored : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
    EXPECT_EQ(estimate_fit_and_speed(four_gb, std::nullopt, std::nullopt, machine, ignored).method,
              "roofline");
  }
  EXPECT_EQ(estimate_fit_and_speed(0, std::nullopt, std::nullopt, machine, std::nullopt).method, "none");
}

TEST(CliFit, ChipTable) {
  struct Case {
    const char* brand;
    double gbps;
  };
  const Case cases[] = {{"Apple M4 Pro", 273}, {"Apple M1", 68},        {"Apple M5 Ultra", 153.6},
                        {"Apple M3 Max", 400}, {"Apple M2 Ultra", 800}, {"Intel(R) Core(TM) i7", 64},
                        {"Apple A18", 64}};
  for (const auto& c : cases) EXPECT_EQ(bandwidth_for_cpu_brand(c.brand), c.gbps) << c.brand;
  EXPECT_EQ(memory_bandwidth_for_cpu().bandwidth_gbps, 64.0);  // not an Apple machine
}

TEST(CliFit, JsonForm) {
  FitEstimate est =
      estimate_fit_and_speed(14 * kGiB, std::nullopt, std::nullopt, {16 * kGiB, 64.0}, std::nullopt);
  EXPECT_EQ(
      fit_estimate_to_json(est).dump(),
      R"({"basis":{"advisory":true,"bandwidthGbps":64.0,"calibrated":false,"efficiency":0.55,"method":"none","version":1},"estTps":null,"level":"cant_run"})");
  est.est_tps = NAN;
  EXPECT_TRUE(fit_estimate_to_json(est)["estTps"].is_null());
}

}  // namespace
}  // namespace ardvex::cli
