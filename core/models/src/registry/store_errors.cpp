#include "ardvex/models/store_errors.hpp"

#include <fmt/format.h>

namespace ardvex::models {
namespace {

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

double decimal_gb(std::uint64_t bytes) {
  return static_cast<double>(bytes) / 1'000'000'000.0;
}

}  // namespace

StoreError StoreError::io_error(std::error_code ec, std::string text) {
  return {Kind::Io, ec, std::move(text), {}, 0, 0};
}

StoreError StoreError::digest_mismatch(std::string expected, std::string actual) {
  return {Kind::DigestMismatch, {}, std::move(expected), std::move(actual), 0, 0};
}

StoreError StoreError::corrupt(std::string digest, std::uint64_t expected, std::uint64_t actual) {
  return {Kind::Corrupt, {}, std::move(digest), {}, expected, actual};
}

std::string StoreError::display() const {
  switch (kind) {
    case Kind::Io:
      return "blob I/O: " + text;
    case Kind::DigestMismatch:
      return fmt::format("内容摘要不符（完整性校验失败）：期望 {}，实际 {}", text, actual);
    case Kind::Corrupt:
      return fmt::format("blob {} 大小不符（库损坏？期望 {}B，库内 {}B）——fail-closed 不覆盖", text,
                         expected_size, actual_size);
    case Kind::ViewExists:
      return "视图文件名已存在，拒绝覆盖（跨 layer 撞名？）: " + text;
    case Kind::BadId:
      return "非法模型 id（无法解析为 slug）: " + text;
    case Kind::BadViewName:
      return "非法视图文件名（须为纯 basename）: " + text;
  }
  return {};
}

std::string StoreError::debug() const {
  switch (kind) {
    case Kind::Io:
      return "Io(" + debug_quoted(text) + ")";
    case Kind::DigestMismatch:
      return fmt::format("DigestMismatch {{ expected: {}, actual: {} }}", debug_quoted(text),
                         debug_quoted(actual));
    case Kind::Corrupt:
      return fmt::format("Corrupt {{ digest: {}, expected: {}, actual: {} }}", debug_quoted(text),
                         expected_size, actual_size);
    case Kind::ViewExists:
      return "ViewExists(" + debug_quoted(text) + ")";
    case Kind::BadId:
      return "BadId(" + debug_quoted(text) + ")";
    case Kind::BadViewName:
      return "BadViewName(" + debug_quoted(text) + ")";
  }
  return {};
}

std::string PlacementError::display() const {
  switch (kind) {
    case Kind::VolumeNotFound:
      return fmt::format("未找到「{}」——用 `ardvex volume list` 查看已注册的盘（含编号）", name);
    case Kind::AmbiguousLabel:
      return fmt::format(
          "名字「{}」匹配到多块已注册的盘——请改用编号精确指定（`ardvex volume list` 查看编号）", name);
    case Kind::VolumeUnavailable:
      return fmt::format("盘「{}」当前不可用（状态：{}）——请确认已连接、身份无冲突（`ardvex volume list`）",
                         name, status);
    case Kind::VolumeReadOnly:
      return fmt::format("盘「{}」当前只读，无法下载写入——请以可写方式重新挂载或换盘", name);
    case Kind::InsufficientSpace:
      return fmt::format("目标盘空间不足：需约 {:.1f} GB（含余量）、仅剩 {:.1f} GB", decimal_gb(need),
                         decimal_gb(have));
    case Kind::NoFrontierVolume:
      return "前沿超大模型不能落系统盘——请先 `ardvex volume register` "
             "注册一块合格外置盘（会自动设为默认前沿盘），"
             "或下载时用 `--to <编号>` 指定（`ardvex volume list` 查看编号）";
  }
  return {};
}

std::string PlacementError::debug() const {
  switch (kind) {
    case Kind::VolumeNotFound:
      return "VolumeNotFound(" + debug_quoted(name) + ")";
    case Kind::AmbiguousLabel:
      return "AmbiguousLabel(" + debug_quoted(name) + ")";
    case Kind::VolumeUnavailable:
      return fmt::format("VolumeUnavailable {{ id: {}, status: {} }}", debug_quoted(name),
                         debug_quoted(status));
    case Kind::VolumeReadOnly:
      return "VolumeReadOnly(" + debug_quoted(name) + ")";
    case Kind::InsufficientSpace:
      return fmt::format("InsufficientSpace {{ need: {}, have: {} }}", need, have);
    case Kind::NoFrontierVolume:
      return "NoFrontierVolume";
  }
  return {};
}

}  // namespace ardvex::models
