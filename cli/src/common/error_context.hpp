// Context sentences for failed command steps. Each fallible step wraps its
// error in a sentence that names the action; the underlying error stays
// attached as the cause. A success passes through untouched and the sentence
// is only formatted when there is an error to wrap.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <string_view>
#include <utility>

#include "common/command_error.hpp"

namespace ardvex::cli {

// Formatted sentences; "{}" is filled in order with the values named beside them.
namespace ctx {
inline constexpr std::string_view kLoadModelFailed = "加载模型 {} 失败";  // model id
inline constexpr std::string_view kImportIgnoreListCorrupt = "导入忽略清单损坏（请检查或删除）：{}";  // path
inline constexpr std::string_view kImportRegistryCorrupt = "导入模型注册表损坏（请检查或删除）：{}";  // path
inline constexpr std::string_view kCustomModelRegistryCorrupt =
    "自定义模型注册表损坏（请检查或删除）：{}";                                             // path
inline constexpr std::string_view kReadFileFailed = "读 {} 失败";                           // path
inline constexpr std::string_view kWriteFileFailed = "写 {} 失败";                          // path
inline constexpr std::string_view kRenameIntoPlaceFailed = "就位 {} 失败";                  // path
inline constexpr std::string_view kWriteTokenFailed = "写 token 失败: {}";                  // path
inline constexpr std::string_view kCreatePidfileDirFailed = "建 pidfile 目录失败: {}";      // folder
inline constexpr std::string_view kSourceGgufMissing = "源 GGUF 路径不存在: {}";            // path
inline constexpr std::string_view kImportModelFailed = "导入 {} 失败";                      // model name
inline constexpr std::string_view kRecordImportFailed = "补登记 {} 到导入注册表失败";       // model id
inline constexpr std::string_view kCreateModelDirFailed = "建模型目录 {} 失败";             // folder
inline constexpr std::string_view kReadFreeSpaceFailed = "读取目标盘可用空间失败：{}";      // folder
inline constexpr std::string_view kWritePendingPinFailed = "{} 写下载 pending pin 失败";    // model id
inline constexpr std::string_view kCreateDownloadTempDirFailed = "建下载临时目录 {} 失败";  // folder
inline constexpr std::string_view kDownloadVerifyFailed =
    "{} 下载/装配完整性校验失败（已清理待重下）";                               // model id
inline constexpr std::string_view kInstallIntoStoreFailed = "{} 入库安装失败";  // model id
inline constexpr std::string_view kPartGroupDownloadFailed =
    "{} 部件组 {} 下载失败";  // model id, group index from 0
inline constexpr std::string_view kCreateNewLocationFailed = "创建新位置失败: {}";     // path
inline constexpr std::string_view kCreateTempDirFailed = "创建临时目录失败: {}";       // path
inline constexpr std::string_view kCopyModelFailed = "拷贝模型失败: {}";               // entry name
inline constexpr std::string_view kCopyVerifyFailed = "校验失败（拷贝不完整？）: {}";  // entry name
inline constexpr std::string_view kMoveIntoPlaceFailed = "移动到目标位置失败: {}";     // entry name
inline constexpr std::string_view kCreateKbDirFailed = "建 kb 目录 {} 失败";           // folder
inline constexpr std::string_view kDeleteVectorIndexFailed = "删除向量索引 {} 失败";   // path
inline constexpr std::string_view kDeleteKbRowsFailed =
    "删除知识库 [{}] 元数据失败（sidecar 已删，可再次 `kb rm {}` 收尾）";  // knowledge-base id, twice

// Fixed sentences.
inline constexpr std::string_view kReadStdinFailed = "读取 stdin 失败";
inline constexpr std::string_view kReadConfirmationFailed = "读取确认输入失败";
inline constexpr std::string_view kConnectEngineFailed = "连接本机引擎失败";
inline constexpr std::string_view kReadEngineReplyFailed = "读引擎响应失败";
inline constexpr std::string_view kOwnExecutablePathFailed = "获取自身可执行路径失败";
inline constexpr std::string_view kStartBackgroundEngineFailed = "后台启动引擎失败";
inline constexpr std::string_view kStartBackgroundServeFailed = "后台启动 serve 失败";
inline constexpr std::string_view kParseEmbeddingReplyFailed = "解析嵌入响应失败";
inline constexpr std::string_view kPlaceholderPidfileFailed = "占位 pidfile 失败";
inline constexpr std::string_view kReadManifestReplyFailed = "读 manifest 响应失败";
inline constexpr std::string_view kOpenModelSettingsFailed = "打开每模型参数库失败";
inline constexpr std::string_view kClearModelOverridesFailed = "清空模型覆盖参数失败";
inline constexpr std::string_view kResetModelOverrideFailed = "重置模型覆盖参数失败";
inline constexpr std::string_view kWriteModelOverrideFailed = "写入模型覆盖参数失败";
inline constexpr std::string_view kCloudReplyUnusable = "登录服务返回异常，请稍后重试";
}  // namespace ctx

// `r` with its error, if any, wrapped in the fixed sentence `message`.
template <class T, class E>
CommandResult<T> context(std::expected<T, E>&& r, std::string_view message) {
  if (r.has_value()) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*r);
    }
  }
  return std::unexpected(to_command_error(std::move(r.error())).wrap(std::string(message)));
}

// `r` with its error, if any, wrapped in `message` formatted with `args`.
template <class T, class E, class... Args>
CommandResult<T> context_fmt(std::expected<T, E>&& r, fmt::format_string<Args...> message, Args&&... args) {
  if (r.has_value()) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*r);
    }
  }
  return std::unexpected(
      to_command_error(std::move(r.error())).wrap(fmt::format(message, std::forward<Args>(args)...)));
}

}  // namespace ardvex::cli
