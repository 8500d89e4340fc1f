#include "ardvex/onnx/asr/fbank.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <numbers>

namespace ardvex::onnx::asr {

namespace {

constexpr std::size_t kBins = kFftSize / 2 + 1;
constexpr float kPreemphasis = 0.97f;
constexpr float kLogFloor = 1.1920929e-7f;  // the float step above 1

// FFTW's planner is not thread-safe; executing a finished plan is.
std::mutex& planner_mutex() {
  static std::mutex m;
  return m;
}

std::vector<float> make_window() {
  std::vector<float> w(kFrameLength);
  const float two_pi = 2.0f * std::numbers::pi_v<float>;
  for (std::size_t i = 0; i < kFrameLength; ++i) {
    const float phase = two_pi * static_cast<float>(i) / static_cast<float>(kFrameLength - 1);
    w[i] = std::pow(0.5f - 0.5f * std::cos(phase), 0.85f);
  }
  return w;
}

std::vector<MelFilter> make_filters() {
  // Edges at 82 points evenly spaced in mel between mel(20 Hz) and mel(8 kHz).
  constexpr float kMelLow = 31.748642f;
  constexpr float kMelStep = 34.670238f;
  std::vector<float> bin_mel(kBins);
  for (std::size_t j = 0; j < kBins; ++j) {
    bin_mel[j] = 1127.0f * std::log(1.0f + 31.25f * static_cast<float>(j) / 700.0f);
  }
  std::vector<MelFilter> filters(kFbankDim);
  for (std::size_t m = 0; m < kFbankDim; ++m) {
    const float left = kMelLow + kMelStep * static_cast<float>(m);
    const float centre = kMelLow + kMelStep * static_cast<float>(m + 1);
    const float right = kMelLow + kMelStep * static_cast<float>(m + 2);
    MelFilter& filter = filters[m];
    bool started = false;
    for (std::size_t j = 0; j < kBins; ++j) {
      const float x = bin_mel[j];
      float weight = 0.0f;
      if (left < x && x < right) {
        weight = x <= centre ? (x - left) / (centre - left) : (right - x) / (right - centre);
      }
      if (weight > 0.0f) {
        if (!started) filter.first_bin = j;
        started = true;
        filter.weights.push_back(weight);
      } else if (started) {
        break;
      }
    }
  }
  return filters;
}

struct FftwBuffer {
  explicit FftwBuffer(std::size_t n) : data(fftwf_alloc_complex(n)) {
    if (data == nullptr) throw std::bad_alloc();
  }
  ~FftwBuffer() { fftwf_free(data); }
  FftwBuffer(const FftwBuffer&) = delete;
  FftwBuffer& operator=(const FftwBuffer&) = delete;
  fftwf_complex* data;
};

}  // namespace

struct FbankComputer::Plan {
  Plan() {
    // FFTW_ESTIMATE plans without touching the arrays; the buffers only give
    // the plan the alignment that later per-call buffers share.
    FftwBuffer in(kFftSize);
    FftwBuffer out(kFftSize);
    std::lock_guard lock(planner_mutex());
    plan = fftwf_plan_dft_1d(static_cast<int>(kFftSize), in.data, out.data, FFTW_FORWARD, FFTW_ESTIMATE);
    if (plan == nullptr) throw std::bad_alloc();
  }
  ~Plan() {
    std::lock_guard lock(planner_mutex());
    fftwf_destroy_plan(plan);
  }
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;
  fftwf_plan plan = nullptr;
};

FbankComputer::FbankComputer()
    : window_(make_window()), filters_(make_filters()), plan_(std::make_unique<Plan>()) {}
FbankComputer::~FbankComputer() = default;
FbankComputer::FbankComputer(FbankComputer&&) noexcept = default;
FbankComputer& FbankComputer::operator=(FbankComputer&&) noexcept = default;

std::size_t fbank_frame_count(std::size_t samples) {
  if (samples < kFrameLength) return 0;
  return (samples - kFrameLength) / kFrameShift + 1;
}

Features FbankComputer::compute(std::span<const float> samples) const {
  Features features;
  features.frames = fbank_frame_count(samples.size());
  if (features.frames == 0) return features;
  features.values.reserve(features.frames * kFbankDim);

  FftwBuffer in(kFftSize);
  FftwBuffer out(kFftSize);
  std::vector<float> frame(kFrameLength);
  std::vector<float> power(kBins);
  for (std::size_t t = 0; t < features.frames; ++t) {
    const auto source = samples.subspan(t * kFrameShift, kFrameLength);
    std::copy(source.begin(), source.end(), frame.begin());
    float sum = 0.0f;
    for (float v : frame) sum += v;
    const float mean = sum / static_cast<float>(kFrameLength);
    for (float& v : frame) v -= mean;
    for (std::size_t i = kFrameLength - 1; i > 0; --i) frame[i] -= kPreemphasis * frame[i - 1];
    frame[0] -= kPreemphasis * frame[0];

    for (std::size_t i = 0; i < kFftSize; ++i) {
      in.data[i][0] = i < kFrameLength ? frame[i] * window_[i] : 0.0f;
      in.data[i][1] = 0.0f;
    }
    fftwf_execute_dft(plan_->plan, in.data, out.data);
    for (std::size_t j = 0; j < kBins; ++j) {
      power[j] = out.data[j][0] * out.data[j][0] + out.data[j][1] * out.data[j][1];
    }
    for (const MelFilter& filter : filters_) {
      float energy = 0.0f;
      for (std::size_t k = 0; k < filter.weights.size(); ++k)
        energy += filter.weights[k] * power[filter.first_bin + k];
      features.values.push_back(std::log(std::max(energy, kLogFloor)));
    }
  }
  return features;
}

}  // namespace ardvex::onnx::asr
