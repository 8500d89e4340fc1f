#include "front/parse.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <unordered_map>

#include "front/command_def.hpp"
#include "front/help_render.hpp"

namespace ardvex::cli {
namespace {

// What the parser knows about one CLI11 app: the command it stands for and
// the options created for that command's arguments.
struct Node {
  const CommandDef* def = nullptr;  // null for a `help` subcommand
  std::vector<std::string> path;    // for `help`: the path of the command it sits in
  std::vector<std::pair<const ArgDef*, CLI::Option*>> options;
  CLI::Option* json = nullptr;
  CLI::Option* yes = nullptr;
  CLI::Option* help_words = nullptr;
};

std::optional<std::uint64_t> parse_unsigned_digits(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> parse_signed_digits(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const std::optional<std::uint64_t> magnitude = parse_unsigned_digits(s);
  if (!magnitude || (!s.empty() && s.front() == '+')) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (*magnitude > kMax + 1) return std::nullopt;
    return *magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                  : -static_cast<std::int64_t>(*magnitude);
  }
  if (*magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

// The value check of an argument's type, or none for free text.
std::optional<CLI::Validator> value_check(const ArgDef& a) {
  switch (a.type) {
    case ValueType::Port:
      return CLI::Validator(
          [](std::string& v) -> std::string {
            const auto n = parse_unsigned_digits(v);
            if (n && *n <= 65535) return {};
            return fmt::format("invalid value '{}': expected an integer from 0 to 65535", v);
          },
          "0..65535");
    case ValueType::SignedInt:
      return CLI::Validator(
          [](std::string& v) -> std::string {
            if (parse_signed_digits(v)) return {};
            return fmt::format("invalid value '{}': expected a signed 64-bit integer", v);
          },
          "INT");
    case ValueType::UnsignedInt:
      return CLI::Validator(
          [](std::string& v) -> std::string {
            if (parse_unsigned_digits(v)) return {};
            return fmt::format("invalid value '{}': expected an unsigned integer (decimal digits)", v);
          },
          "UINT");
    case ValueType::Choice: {
      std::vector<std::string> names;
      for (const PossibleValue& pv : a.possible_values) names.push_back(pv.name);
      return CLI::Validator(
          [names](std::string& v) -> std::string {
            if (std::find(names.begin(), names.end(), v) != names.end()) return {};
            return fmt::format("invalid value '{}' [possible values: {}]", v, fmt::join(names, ", "));
          },
          "CHOICE");
    }
    case ValueType::Text:
    case ValueType::Path:
    case ValueType::Switch:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string positional_name(const ArgDef& a) {
  std::string s = a.required ? "<" + a.value_name + ">" : "[" + a.value_name + "]";
  if (a.multiple) s += "...";
  return s;
}

constexpr std::string_view kNoJsonDocument = "`{}` 没有 JSON 输出，不接受 --json";
constexpr std::string_view kJsonOnlyWith = "`{}` 只有加 {} 时才有 JSON 输出，不接受单独的 --json";

// The global `--json` among the words, before any "--" that ends the options.
bool asks_for_json(std::span<const std::string> args) {
  for (const std::string& word : args) {
    if (word == "--") return false;
    if (word == "--json") return true;
  }
  return false;
}

std::string option_names(const ArgDef& a) {
  return a.short_name != 0 ? fmt::format("-{},--{}", a.short_name, a.long_name) : "--" + a.long_name;
}

class TreeParser {
 public:
  TreeParser() : app_(std::make_unique<CLI::App>("", std::string(kProgramName))) {
    // Help flags are set before any subcommand exists so that every one inherits them.
    app_->set_help_flag("-h");
    app_->set_help_all_flag("--help");
    app_->set_version_flag("-V,--version", std::string(kEngineVersion));
    build(*app_, command_tree(), {});
  }

  ParseOutcome parse(std::span<const std::string> args) {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
      app_->parse(reversed);
    } catch (const CLI::CallForHelp&) {
      return help_exit(HelpMode::Short);
    } catch (const CLI::CallForAllHelp&) {
      return help_exit(HelpMode::Long);
    } catch (const CLI::CallForVersion&) {
      if (asks_for_json(args))
        return json_refused(fmt::format(fmt::runtime(kNoJsonDocument), "--version"), {});
      return ParseExit{.status = 0, .out = fmt::format("{} {}\n", kProgramName, kEngineVersion)};
    } catch (const CLI::ExtrasError&) {
      return usage_error(unexpected_arguments_message());
    } catch (const CLI::ParseError& e) {
      return usage_error(e.what());
    }
    return finish();
  }

 private:
  void build(CLI::App& app, const CommandDef& def, const std::vector<std::string>& path) {
    Node& node = nodes_[&app];
    node.def = &def;
    node.path = path;
    if (!def.subcommands.empty()) app.require_subcommand(0, 1);
    if (def.args_exclude_subcommands) app.validate_positionals();

    for (const ArgDef& a : def.args) {
      CLI::Option* opt = add_argument(app, def, a);
      node.options.emplace_back(&a, opt);
      if (a.id == "json") node.json = opt;
      if (a.id == "yes") node.yes = opt;
    }
    if (&def != &command_tree()) add_inherited_switches(app, def, node);

    for (const CommandDef& sub : def.subcommands) {
      CLI::App* child = app.add_subcommand(sub.name, sub.about);
      std::vector<std::string> child_path = path;
      child_path.push_back(sub.name);
      build(*child, sub, child_path);
    }
    if (!def.subcommands.empty()) add_help_subcommand(app, path);
  }

  // The option or positional of one argument, with its value check.
  static CLI::Option* add_argument(CLI::App& app, const CommandDef& def, const ArgDef& a) {
    CLI::Option* opt = nullptr;
    if (a.positional) {
      opt = app.add_option(positional_name(a));
      if (a.multiple) opt->expected(1, CLI::detail::expected_max_vector_size)->allow_extra_args();
    } else if (a.type == ValueType::Switch) {
      opt = app.add_flag(option_names(a))->disable_flag_override();
    } else {
      opt = app.add_option(option_names(a));
      if (a.optional_value) opt->expected(0, 1);
    }
    // Required arguments of a command whose arguments exclude its subcommands
    // are checked after parsing: a subcommand lifts the requirement.
    if (a.required && !def.args_exclude_subcommands) opt->required();
    if (auto check = value_check(a)) opt->check(*check);
    if (def.args_exclude_subcommands) {
      CLI::App* self = &app;
      opt->check(CLI::Validator(
          [self](std::string&) -> std::string {
            for (CLI::App* sub : self->get_subcommands([](CLI::App*) { return true; })) sub->disabled();
            return {};
          },
          ""));
      if (!a.positional) opt->trigger_on_parse();
    }
    return opt;
  }

  // The top level's global switches, on a command that has none of that id.
  static void add_inherited_switches(CLI::App& app, const CommandDef& def, Node& node) {
    for (const ArgDef& g : command_tree().args) {
      if (!g.global || def.find_arg(g.id) != nullptr) continue;
      CLI::Option* opt = app.add_flag(option_names(g))->disable_flag_override();
      if (g.id == "json") node.json = opt;
      if (g.id == "yes") node.yes = opt;
    }
  }

  // `help [COMMAND]...` inside a group.
  void add_help_subcommand(CLI::App& app, const std::vector<std::string>& path) {
    CLI::App* help = app.add_subcommand(std::string(kHelpSubcommandName), std::string(kHelpSubcommandAbout));
    Node& help_node = nodes_[help];
    help_node.path = path;
    help_node.help_words = help->add_option("[COMMAND]...");
    help_node.help_words->expected(1, CLI::detail::expected_max_vector_size)->allow_extra_args();
  }

  // The chain of chosen commands, the top level first.
  std::vector<const CLI::App*> chain() const {
    std::vector<const CLI::App*> out{app_.get()};
    while (true) {
      const std::vector<CLI::App*> subs = out.back()->get_subcommands();
      if (subs.empty()) break;
      out.push_back(subs.front());
    }
    return out;
  }

  // Path of the innermost chosen command (a `help` subcommand counts as its parent).
  std::vector<std::string> chosen_path() const { return nodes_.at(chain().back()).path; }

  ParseExit help_exit(HelpMode mode) const {
    const Node& leaf = nodes_.at(chain().back());
    if (leaf.def == nullptr) return ParseExit{.status = 0, .out = render_help_subcommand_help(leaf.path)};
    return ParseExit{.status = 0, .out = render_help(leaf.path, mode)};
  }

  // The parser's own text lists the words in reverse; this keeps them as typed.
  std::string unexpected_arguments_message() const {
    std::vector<std::string> words;
    for (const CLI::App* app : chain()) {
      for (const std::string& w : app->remaining(false)) words.push_back(w);
    }
    return fmt::format("{}: {}",
                       words.size() > 1 ? "The following arguments were not expected"
                                        : "The following argument was not expected",
                       fmt::join(words, " "));
  }

  ParseExit usage_error(std::string_view message) const { return json_refused(message, chosen_path()); }

  static ParseExit json_refused(std::string_view message, const std::vector<std::string>& path) {
    return ParseExit{.status = 2,
                     .err = fmt::format("error: {}\n\n{}\nFor more information, try '--help'.\n", message,
                                        render_usage(path))};
  }

  // `--json` on a command that has no document for it, as the usage error to give.
  std::optional<std::string> json_refusal(const Node& leaf) const {
    const std::string command = fmt::format("{} {}", kProgramName, join_path(leaf.path));
    if (leaf.def->no_json_document) return fmt::format(fmt::runtime(kNoJsonDocument), command);
    if (leaf.def->json_only_with.empty()) return std::nullopt;
    std::vector<std::string> needed;
    bool all_given = true;
    for (const std::string& id : leaf.def->json_only_with) {
      for (const auto& [arg, opt] : leaf.options)
        if (arg->id == id) {
          needed.push_back("--" + arg->long_name);
          all_given = all_given && opt->count() > 0;
        }
    }
    if (all_given) return std::nullopt;
    return fmt::format(fmt::runtime(kJsonOnlyWith), command, fmt::join(needed, " "));
  }

  ParseOutcome finish() const {
    const std::vector<const CLI::App*> apps = chain();
    const Node& leaf = nodes_.at(apps.back());

    if (leaf.def == nullptr) return help_subcommand(leaf);
    if (leaf.def->needs_subcommand) {
      return ParseExit{.status = 2, .err = render_help(leaf.path, HelpMode::Short)};
    }

    Cli cli;
    for (const CLI::App* app : apps) {
      const Node& n = nodes_.at(app);
      if (n.json != nullptr && n.json->count() > 0) cli.json = true;
      if (n.yes != nullptr && n.yes->count() > 0) cli.yes = true;
    }
    cli.command.path = leaf.path;
    if (cli.json) {
      if (auto refused = json_refusal(leaf)) return usage_error(*refused);
    }

    for (const auto& [arg, opt] : leaf.options) {
      if (arg->required && leaf.def->args_exclude_subcommands && opt->count() == 0) {
        return usage_error(fmt::format("{} is required", positional_name(*arg)));
      }
      if (auto value = given_value(*arg, *opt, cli)) cli.command.values[arg->id] = std::move(*value);
    }
    return cli;
  }

  // What the chosen command's handler receives for one argument: a switch's
  // state (the global ones as given anywhere on the line), else the typed
  // value given or the default; none when neither stands.
  static std::optional<ArgValue> given_value(const ArgDef& arg, const CLI::Option& opt, const Cli& cli) {
    if (arg.type == ValueType::Switch) {
      bool on = opt.count() > 0;
      if (arg.id == "json") on = cli.json;
      if (arg.id == "yes") on = cli.yes;
      return on;
    }
    std::vector<std::string> given = opt.results();
    if (opt.count() == 0) {
      if (!arg.default_value) return std::nullopt;
      given = {*arg.default_value};
    }
    if (arg.multiple) return given;
    const std::string raw = given.empty() ? std::string() : given.back();
    switch (arg.type) {
      case ValueType::Port:
      case ValueType::UnsignedInt:
        return parse_unsigned_digits(raw).value_or(0);
      case ValueType::SignedInt:
        return parse_signed_digits(raw).value_or(0);
      default:
        return raw;
    }
  }

  // `help [COMMAND]...`: the long help of the named command below the group.
  ParseOutcome help_subcommand(const Node& leaf) const {
    std::vector<std::string> target = leaf.path;
    for (const std::string& word : leaf.help_words->results()) {
      const CommandDef* cur = find_command(target);
      if (cur == nullptr || cur->find_subcommand(word) == nullptr) {
        return ParseExit{.status = 2,
                         .err = fmt::format("error: unrecognized subcommand '{}'\n\n{}\nFor more "
                                            "information, try '--help'.\n",
                                            word, render_usage(target))};
      }
      target.push_back(word);
    }
    return ParseExit{.status = 0, .out = render_help(target, HelpMode::Long)};
  }

  std::unique_ptr<CLI::App> app_;
  std::unordered_map<const CLI::App*, Node> nodes_;
};

}  // namespace

ParseOutcome parse_command_line(std::span<const std::string> args) {
  TreeParser parser;
  return parser.parse(args);
}

}  // namespace ardvex::cli
