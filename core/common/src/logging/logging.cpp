#include "ardvex/common/logging.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

#include "ardvex/common/data_root.hpp"
#include "ardvex/common/platform.hpp"
#include "logging/daily_log_file.hpp"

namespace ardvex::log {
namespace {

// Fields of the event being written. Sinks run on the emitting thread, so
// the structured emit() hands them over here; plain spdlog calls carry none.
thread_local const std::vector<Field>* t_fields = nullptr;

const std::vector<Field>& current_fields() {
  static const std::vector<Field> none;
  return t_fields ? *t_fields : none;
}

Level from_spdlog(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::critical:
    case spdlog::level::err:
      return Level::Error;
    case spdlog::level::warn:
      return Level::Warn;
    case spdlog::level::info:
      return Level::Info;
    case spdlog::level::debug:
      return Level::Debug;
    default:
      return Level::Trace;
  }
}

spdlog::level::level_enum to_spdlog(std::optional<Level> l) {
  if (!l) return spdlog::level::off;
  switch (*l) {
    case Level::Error:
      return spdlog::level::err;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Info:
      return spdlog::level::info;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Trace:
      return spdlog::level::trace;
  }
  return spdlog::level::info;
}

std::string_view view(spdlog::string_view_t s) {
  return {s.data(), s.size()};
}

class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit ConsoleSink(bool color) : color_(color) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line = format_text_line(msg.time, from_spdlog(msg.level), view(msg.logger_name),
                                        view(msg.payload), current_fields(), color_, current_spans());
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  void flush_() override { std::fflush(stderr); }

 private:
  bool color_;
};

class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  FileSink(DailyLogFile file, bool json) : file_(std::move(file)), json_(json) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const Level level = from_spdlog(msg.level);
    const auto target = view(msg.logger_name);
    const auto message = view(msg.payload);
    file_.write_line(
        json_ ? format_json_line(msg.time, level, target, message, current_fields(), current_spans())
              : format_text_line(msg.time, level, target, message, current_fields(), false, current_spans()),
        std::chrono::system_clock::now());
  }
  void flush_() override {}

 private:
  DailyLogFile file_;
  bool json_;
};

struct Pipeline {
  LogFilter filter;
  std::vector<spdlog::sink_ptr> sinks;
  std::mutex loggers_mutex;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

  std::shared_ptr<spdlog::logger> get(std::string_view target) {
    std::lock_guard lock(loggers_mutex);
    auto it = loggers.find(target);
    if (it != loggers.end()) return it->second;
    auto lg = std::make_shared<spdlog::logger>(std::string(target), sinks.begin(), sinks.end());
    lg->set_level(to_spdlog(filter.max_level(target)));
    loggers.emplace(std::string(target), lg);
    return lg;
  }
};

LogFilter filter_from_env() {
  if (auto text = platform::env_value(kFilterEnv)) {
    if (auto parsed = LogFilter::parse(*text)) return *parsed;
  }
  return *LogFilter::parse(kDefaultFilter);
}

// Colour codes only reach a terminal: in a file or a pipe they are noise.
bool color_from_env() {
  return !platform::env_nonempty("NO_COLOR") && platform::stderr_is_terminal();
}

std::unique_ptr<Pipeline> make_pipeline(std::string_view role, bool with_file) {
  auto p = std::make_unique<Pipeline>();
  p->filter = filter_from_env();
  p->sinks.push_back(std::make_shared<ConsoleSink>(color_from_env()));
  if (with_file) {
    auto json = platform::env_value(kJsonEnv);
    const bool json_on = json && (*json == "1" || *json == "true");
    const auto dir = resolve_logs_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    DailyLogFile file(dir, std::string(role));
    if (!ec && file.open(std::chrono::system_clock::now())) {
      p->sinks.push_back(std::make_shared<FileSink>(std::move(file), json_on));
    }
  }
  return p;
}

std::atomic<Pipeline*> g_installed{nullptr};

// Before init_logging, events still reach the console with the same filter.
Pipeline& console_only() {
  static Pipeline* p = make_pipeline("", false).release();
  return *p;
}

Pipeline& active() {
  if (Pipeline* p = g_installed.load(std::memory_order_acquire)) return *p;
  return console_only();
}

}  // namespace

void init_logging(std::string_view role) {
  static std::once_flag once;
  std::call_once(once, [role] {
    const auto root = resolve_data_root();
    ensure_data_root(root);
    Pipeline* p = make_pipeline(role, true).release();  // lives for the whole process
    // Loggers handed out before the set-up move over to its outputs, so a
    // logger kept from early on does not stay console-only.
    Pipeline& early = console_only();
    {
      std::scoped_lock lock(early.loggers_mutex, p->loggers_mutex);
      for (auto& [target, lg] : early.loggers) {
        lg->sinks() = p->sinks;
        lg->set_level(to_spdlog(p->filter.max_level(target)));
        p->loggers.emplace(target, lg);
      }
    }
    g_installed.store(p, std::memory_order_release);
    spdlog::set_default_logger(p->get("ardvex"));
  });
}

bool enabled(Level level, std::string_view target) {
  return active().filter.enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  Pipeline& p = active();
  if (!p.filter.enabled(level, target)) return;
  const std::vector<Field> owned(fields);
  t_fields = &owned;
  p.get(target)->log(to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
  t_fields = nullptr;
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  return active().get(target);
}

std::filesystem::path resolve_logs_dir() {
  return resolve_data_root() / "logs";
}

}  // namespace ardvex::log
