#include "app/finetune_ops/data_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "ardvex/common/platform.hpp"
#include "ardvex/common/utf8.hpp"

namespace ardvex::desktop {
namespace {

enum class DataForm { JsonLines, Table };

std::string system_text(int error) { return std::strerror(error); }

// The first line that is not blank and not a "#" comment decides; a file
// without one counts as a table.
DataForm data_form_of(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t first = line.find_first_not_of(" \t\r\v\f");
    if (first == std::string_view::npos || line[first] == '#') continue;
    return line[first] == '{' ? DataForm::JsonLines : DataForm::Table;
  }
  return DataForm::Table;
}

std::string_view without_trailing_line_ends(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Reads at most `limit` + 1 bytes of a regular file: a file that grew
// past its size, a FIFO or a device never makes the check read without end.
std::expected<std::string, std::string> read_data_file(const std::string& path, std::uint64_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_text(errno));
  platform::UniqueFd file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(system_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("不是普通文件"));
  std::string text;
  std::array<char, 64 * 1024> chunk{};
  while (text.size() <= limit) {
    const auto got = platform::read_some(file, chunk);
    if (!got) return std::unexpected(got.error().message());
    if (*got == 0) break;
    text.append(chunk.data(), *got);
  }
  return text;
}

std::string too_large_message() {
  return fmt::format("数据文件合计过大（上限 {} 字节）——微调样例无需这么大", kFinetuneDataBudget);
}

std::uint64_t nanoseconds_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

}  // namespace

std::expected<std::filesystem::path, std::string> prepare_finetune_data_file(
    const std::vector<std::string>& paths, std::string_view recipe_input_kind, const std::filesystem::path& folder) {
  if (paths.empty()) return std::unexpected(std::string("未添加数据文件"));
  std::uint64_t total = 0;
  std::optional<DataForm> first_form;
  std::string joined;
  for (const std::string& path : paths) {
    // The size the file system reports is checked before the read, so an
    // oversized file is refused unread; the bytes read are what count.
    std::error_code size_error;
    const std::uint64_t size = std::filesystem::file_size(path, size_error);
    if (total + (size_error ? 0 : size) > kFinetuneDataBudget) return std::unexpected(too_large_message());
    auto text = read_data_file(path, kFinetuneDataBudget - total);
    if (!text) return std::unexpected(fmt::format("读数据文件 {} 失败：{}", path, text.error()));
    if (total + text->size() > kFinetuneDataBudget) return std::unexpected(too_large_message());
    total += text->size();
    if (!is_valid_utf8(*text))
      return std::unexpected(fmt::format("读数据文件 {} 失败：不是有效的 UTF-8 文本", path));
    const DataForm form = data_form_of(*text);
    if (!first_form) {
      first_form = form;
    } else if (*first_form != form) {
      return std::unexpected(std::string(
          "这些文件格式不一致（有的是每行一条 JSON，有的是两列表格）——请分开提交，一次只用一种格式"));
    }
    joined += without_trailing_line_ends(*text);
    joined += '\n';
  }

  const char* extension = recipe_input_kind == "chat_samples" ? "jsonl" : "tsv";
  const std::filesystem::path prepared =
      folder / fmt::format("ardvex-finetune-data-{}-{}.{}", ::getpid(), nanoseconds_since_epoch(), extension);
  auto out = platform::create_new_file(prepared, 0600);
  if (!out) return std::unexpected(fmt::format("写合并数据文件失败：{}", out.error().message()));
  if (const std::error_code written = platform::write_all(*out, joined)) {
    std::error_code ignored;
    std::filesystem::remove(prepared, ignored);
    return std::unexpected(fmt::format("写合并数据文件失败：{}", written.message()));
  }
  return prepared;
}

}  // namespace ardvex::desktop

namespace ardvex::desktop {
namespace {

struct ChatPair {
  const char* user;
  const char* assistant;
};

// A support desk's tone: short, friendly, one concrete next step.
constexpr std::array<ChatPair, 30> kChatSamples = {{
    {"我的订单什么时候发货？", "您好！订单付款后 24 小时内发货，发货后会短信通知您物流单号。"},
    {"可以开发票吗？", "可以的。在订单详情页点击「申请发票」，填写抬头和税号即可，电子发票一般当天开出。"},
    {"怎么修改收货地址？", "发货前可以在订单详情页点击「修改地址」；已发货的话，请联系快递员改派。"},
    {"退货运费谁承担？", "质量问题退货由我们承担运费；七天无理由退货的运费由您承担，感谢理解。"},
    {"会员有什么权益？", "会员每月可领两张满减券，生日当月享双倍积分，还能优先参加新品试用。"},
    {"积分怎么用？", "结算时勾选「使用积分」，每 100 积分抵 1 元，最多可抵订单金额的一半。"},
    {"商品缺货了还会补吗？", "大部分商品会在两周内补货。点击商品页的「到货提醒」，补货后第一时间通知您。"},
    {"优惠券为什么用不了？", "请检查订单金额是否达到满减门槛，以及券是否在有效期内、是否限定了品类。"},
    {"可以货到付款吗？", "目前支持货到付款的地区会在结算页显示该选项，部分偏远地区暂不支持。"},
    {"收到的商品有破损怎么办？", "很抱歉！请在签收后 48 小时内拍照上传到「售后申请」，我们会为您补发或退款。"},
    {"怎么查看物流？", "在「我的订单」里点击对应订单的「查看物流」，可以看到实时轨迹。"},
    {"能指定送货时间吗？", "结算时可以选择「指定时间送达」，支持工作日或周末的上午、下午、晚上三个时段。"},
    {"账号被锁定了怎么办？", "多次输错密码会锁定 30 分钟。您也可以通过「忘记密码」用手机验证码立即解锁。"},
    {"怎么注销账号？", "在「设置 - 账号与安全 - 注销账号」中申请，注销前请确认没有未完成的订单。"},
    {"支持哪些支付方式？", "支持银行卡、信用卡和主流电子钱包，企业客户还可以选择对公转账。"},
    {"退款多久到账？", "退款审核通过后，原路返回一般 1 到 3 个工作日到账，信用卡可能稍慢。"},
    {"可以换货吗？", "可以。签收 15 天内、商品不影响二次销售的情况下，在「售后申请」里选择换货即可。"},
    {"礼品卡怎么使用？", "在「我的钱包 - 礼品卡」里输入卡密绑定，结算时会自动抵扣余额。"},
    {"为什么订单被取消了？", "订单超过 30 分钟未付款会自动取消，商品库存会被释放，您可以重新下单。"},
    {"能加急处理吗？", "可以帮您备注加急，仓库会优先安排出库，但具体送达时间取决于物流。"},
    {"商品有保修吗？", "电子类商品享受一年官方保修，凭订单号即可申请，无需纸质发票。"},
    {"如何联系人工客服？", "在帮助中心点击「联系客服」，工作日 9:00 至 21:00 有人工客服在线。"},
    {"下单后还能改数量吗？", "付款前可以直接修改；付款后请取消订单重新下单，优惠券会自动退回。"},
    {"海外地址能寄吗？", "目前支持部分国家和地区的直邮，结算页会显示可寄送范围和预计运费。"},
    {"预售商品什么时候发？", "预售商品的发货时间写在商品页上，一般是尾款支付后 7 天内发出。"},
    {"怎么评价商品？", "确认收货后，在「待评价」里给商品打分并上传照片，还能获得额外积分。"},
    {"价格降了能退差价吗？", "签收后 7 天内同款降价，可以在「价格保护」里申请退还差价。"},
    {"买错了尺码怎么办？", "没关系，商品未穿着、吊牌完好的话可以免费换一次尺码。"},
    {"发票抬头写错了能改吗？", "电子发票开出后 30 天内可以申请重开一次，在发票详情页点击「换开」。"},
    {"你们的营业时间？", "线上商城 24 小时营业，客服在线时间为每天 9:00 至 21:00。"},
}};

struct TermPair {
  const char* chinese;
  const char* english;
};

constexpr std::array<TermPair, 42> kTermSamples = {{
    {"服务器", "server"},         {"客户端", "client"},           {"数据库", "database"},
    {"接口", "API"},              {"请求", "request"},            {"响应", "response"},
    {"缓存", "cache"},            {"负载均衡", "load balancing"}, {"容器", "container"},
    {"镜像", "image"},            {"部署", "deployment"},         {"回滚", "rollback"},
    {"日志", "log"},              {"监控", "monitoring"},         {"告警", "alert"},
    {"延迟", "latency"},          {"吞吐量", "throughput"},       {"并发", "concurrency"},
    {"线程", "thread"},           {"进程", "process"},            {"内存泄漏", "memory leak"},
    {"死锁", "deadlock"},         {"索引", "index"},              {"事务", "transaction"},
    {"主键", "primary key"},      {"外键", "foreign key"},        {"分片", "sharding"},
    {"副本", "replica"},          {"快照", "snapshot"},           {"备份", "backup"},
    {"权限", "permission"},       {"令牌", "token"},              {"加密", "encryption"},
    {"证书", "certificate"},      {"防火墙", "firewall"},         {"域名", "domain name"},
    {"带宽", "bandwidth"},        {"网关", "gateway"},            {"代理", "proxy"},
    {"版本控制", "version control"}, {"分支", "branch"},          {"合并请求", "merge request"},
}};

// JSON string contents: quotes, backslashes and control characters
// escaped, other characters as they are.
std::string json_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

SampleDataset finetune_sample_dataset(bool chat_samples) {
  SampleDataset sample;
  if (chat_samples) {
    sample.file_name = "ardvex-样例对话样本.jsonl";
    for (const ChatPair& pair : kChatSamples) {
      sample.text += fmt::format(
          R"({{"messages": [{{"role": "user", "content": "{}"}}, {{"role": "assistant", "content": "{}"}}]}})",
          json_text(pair.user), json_text(pair.assistant));
      sample.text += "\r\n";
    }
  } else {
    sample.file_name = "ardvex-样例术语表-IT运维.tsv";
    for (const TermPair& pair : kTermSamples) sample.text += fmt::format("{}\t{}\r\n", pair.chinese, pair.english);
  }
  return sample;
}

std::expected<std::filesystem::path, std::error_code> write_sample_dataset(const SampleDataset& sample,
                                                                          const std::filesystem::path& folder) {
  const std::filesystem::path name = sample.file_name;
  for (int copy = 1; copy < 1000; ++copy) {
    const std::filesystem::path path =
        copy == 1 ? folder / name
                  : folder / fmt::format("{} ({}){}", name.stem().string(), copy, name.extension().string());
    auto out = platform::create_new_file(path, 0644);
    if (!out) {
      if (out.error() == std::errc::file_exists) continue;
      return std::unexpected(out.error());
    }
    if (const std::error_code written = platform::write_all(*out, sample.text)) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      return std::unexpected(written);
    }
    return path;
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace ardvex::desktop
