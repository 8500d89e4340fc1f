#include "views/bench/bench_dialog.hpp"

#include <fmt/format.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/bench_run.hpp"
#include "app/copy_feedback.hpp"
#include "app/model_routing.hpp"
#include "app/page_registry.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/export_row.hpp"
#include "ui/widgets/plain_widgets.hpp"
#include "views/bench/bench_rows.hpp"

namespace ardvex::desktop {

namespace {

constexpr int kCardWidthPx = 420;
constexpr int kCardPaddingPx = 20;
constexpr int kErrorMaxHeightPx = 160;
constexpr int kFigureLabelPx = 88;
// The dialog's own button reads "Close" ("关闭", as the export row's
// dismiss link does elsewhere): its rows' links take the other dismiss text.
constexpr const char* kRowDismissKey = "settings.cli.dismiss";

QString bench_rules() {
  const QString small = QString::number(kRemPx * 3 / 4);
  const QString body = QString::number(kRemPx * 7 / 8);
  QString s;
  s += QStringLiteral(
           "*[ui=\"bench-title\"] { font-size: %1px; font-weight: 600; color: %2; }\n"
           "*[ui=\"bench-muted\"] { font-size: %3px; color: %4; }\n"
           "*[ui=\"bench-task\"] { font-size: %5px; color: %4; }\n"
           "*[ui=\"bench-value\"] { font-size: %3px; color: %2; }\n"
           "*[ui=\"bench-error\"] { font-size: %3px; color: %6; }\n")
           .arg(QString::number(kRemPx * 9 / 8), css(role::ink), body, css(role::ink_muted), small,
                css(role::warning));
  s += QStringLiteral(
           "*[ui=\"bench-button\"] { background: %1; border: 1px solid %2; border-radius: 11px; padding: %3px %4px; "
           "font-size: %5px; font-weight: 600; color: %6; }\n"
           "*[ui=\"bench-button\"][tone=\"warning\"] { color: %7; }\n"
           "*[ui=\"bench-button\"][tone=\"accent\"] { color: %8; }\n"
           "*[ui=\"bench-button\"][tone=\"muted\"] { color: %9; }\n")
           .arg(css(role::card_bg), css(role::line), QString::number(kRemPx / 2), QString::number(kRemPx), body,
                css(role::ink), css(role::warning), css(role::accent_pressed), css(role::ink_muted));
  return s;
}
const RegisterStyleFragment kBenchStyle{StyleRank::Page, "bench-dialog", bench_rules};

const ColorPair& tone_colour(const QString& tone) {
  if (tone == QLatin1String("warning")) return role::warning;
  if (tone == QLatin1String("accent")) return role::accent_pressed;
  if (tone == QLatin1String("muted")) return role::ink_muted;
  return role::ink;
}

// A pill whose border takes its label's colour on hover.
void set_tone(QPushButton* button, const QString& tone) {
  set_style_property(button, "tone", tone);
  set_hover_border_color(button, tone_colour(tone));
}

QPushButton* pill(const char* id, const QString& tone) {
  auto* button = new QPushButton;
  button->setObjectName(QString::fromLatin1(id));
  button->setProperty("ui", QStringLiteral("bench-button"));
  button->setCursor(Qt::PointingHandCursor);
  set_tone(button, tone);
  return button;
}

void bench_result_shot(Frame& frame) {
  signed_in_shot(frame);
  BenchState& bench = frame.state().bench;
  bench.bench_model = "qwen3:4b-q4_k_m";
  BenchResultView result;
  result.load_s = 2.4;
  result.ttft_ms = 183.6;
  result.decode_tok_per_s = 38.5;
  result.peak_memory_gib = 3.1;
  result.task_label = std::string(translate_ui_key("bench.task.chat"));
  result.record_id = "bench-20261218-0001";
  bench.bench_result = result;
  bench.bench_export_message = "/home/user/Desktop/ardvex-bench-20261218-0001.txt";
}
void bench_running_shot(Frame& frame) {
  signed_in_shot(frame);
  frame.state().bench.bench_model = "qwen3:4b-q4_k_m";
  frame.state().bench.bench_running = true;
  frame.state().bench.bench_program_started = true;
  frame.state().bench.bench_elapsed_s = 83;
}
// Measured against a remote service: no load time or memory of this machine.
void bench_remote_shot(Frame& frame) {
  bench_result_shot(frame);
  BenchResultView& result = *frame.state().bench.bench_result;
  result.remote = true;
  result.load_s.reset();
  result.peak_memory_gib.reset();
  frame.state().bench.bench_export_message.reset();
}
const RegisterShots kBenchShots{{
    {.name = "bench-dialog-remote", .page = DesktopPage::of(PageKind::Models), .state = bench_remote_shot},
    {.name = "bench-dialog", .page = DesktopPage::of(PageKind::Models), .state = bench_result_shot},
    {.name = "bench-dialog-running", .page = DesktopPage::of(PageKind::Models), .state = bench_running_shot},
}};

}  // namespace

BenchDialog::BenchDialog(UpdateFrame& frame, QWidget* parent)
    : CardSurface(parent),
      title_(styled_label("bench-title")),
      model_(ellipsis_text_full_width(QString())),
      hint_(styled_label("bench-muted")),
      progress_(styled_label("bench-muted")),
      error_(styled_label("bench-error")),
      task_label_(styled_label("bench-task")),
      figures_(new QWidget),
      figure_grid_(new QGridLayout(figures_)),
      notice_(new ExportRow(
          QStringLiteral("bench-err"), [](const std::string&) {},
          [&frame] { frame.update(dismiss_bench_copy_error); }, kRowDismissKey)),
      path_(new ExportRow(
          QStringLiteral("bench-path"),
          [&frame](const std::string& path) {
            frame.update([path](Frame& f) { f.host().reveal(std::filesystem::path(path)); });
          },
          [&frame] { frame.update(dismiss_bench_export_message); }, kRowDismissKey)),
      stop_(pill("bench-stop", QStringLiteral("warning"))),
      copy_(pill("bench-copy", QStringLiteral("ink"))),
      export_(pill("bench-export", QStringLiteral("ink"))),
      rerun_(pill("bench-rerun", QStringLiteral("ink"))),
      close_(pill("bench-close", QStringLiteral("muted"))) {
  setObjectName(QStringLiteral("bench-dialog"));
  setFixedWidth(kCardWidthPx);
  model_->setProperty("ui", QStringLiteral("bench-muted"));
  hint_->setObjectName(QStringLiteral("bench-hint"));
  hint_->setWordWrap(true);
  progress_->setObjectName(QStringLiteral("bench-progress"));
  progress_->setWordWrap(true);
  error_->setWordWrap(true);
  error_->setMaximumHeight(kErrorMaxHeightPx);
  error_->setObjectName(QStringLiteral("bench-error"));
  task_label_->setObjectName(QStringLiteral("bench-task"));
  figures_->setObjectName(QStringLiteral("bench-figures"));
  figure_grid_->setContentsMargins(0, 0, 0, 0);
  figure_grid_->setHorizontalSpacing(kRemPx / 2);
  figure_grid_->setVerticalSpacing(kRemPx / 4);
  figure_grid_->setColumnMinimumWidth(0, kFigureLabelPx);
  figure_grid_->setColumnStretch(1, 1);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kCardPaddingPx, kCardPaddingPx, kCardPaddingPx, kCardPaddingPx);
  column->setSpacing(kRemPx);
  auto* header = new QVBoxLayout;
  header->setSpacing(kRemPx / 4);
  header->addWidget(title_);
  header->addWidget(model_);
  column->addLayout(header);
  auto* body = new QVBoxLayout;
  body->setSpacing(kRemPx / 4);
  body->addWidget(hint_);
  body->addWidget(progress_);
  body->addWidget(error_);
  body->addWidget(task_label_);
  body->addWidget(figures_);
  column->addLayout(body);
  column->addWidget(notice_);
  column->addWidget(path_);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(kRemPx * 3 / 4);
  for (QPushButton* b : {stop_, copy_, export_, rerun_, close_}) buttons->addWidget(b);
  buttons->addStretch(1);
  column->addLayout(buttons);

  const auto on = [&frame](QPushButton* button, auto handler) {
    QObject::connect(button, &QPushButton::clicked, button, [&frame, handler] { frame.update(handler); });
  };
  on(stop_, stop_benchmark_run);
  on(copy_, copy_bench_result);
  on(export_, export_bench_record);
  on(rerun_, [](Frame& f) {
    if (const auto model = f.state().bench.bench_model) start_benchmark_run(f, *model);
  });
  on(close_, close_benchmark_dialog);
}

void BenchDialog::render_body(const Desktop& desktop) {
  const BenchState& bench = desktop.bench;
  const bool running = bench.bench_running;
  const bool failed = !running && bench.bench_error.has_value();
  const bool figures = !running && !failed && bench.bench_result.has_value();
  hint_->setVisible(running || (!failed && !figures));
  set_label_text(hint_, tr_key(running ? "bench.running_hint" : "bench.no_result"));
  progress_->setVisible(running);
  if (running) {
    const std::uint64_t s = bench.bench_elapsed_s;
    set_label_text(progress_,
                   tr_key("bench.running_progress",
                          {{"step", tr_key(bench.bench_program_started ? "bench.step.measuring" : "bench.step.starting")
                                        .toStdString()},
                           {"elapsed", fmt::format("{}:{:02}", s / 60, s % 60)}}));
  }
  error_->setVisible(failed);
  if (failed) set_label_text(error_, to_qstring(*bench.bench_error));
  task_label_->setVisible(figures);
  figures_->setVisible(figures);
  if (!figures) return;
  set_label_text(task_label_, to_qstring(bench.bench_result->task_label));
  const std::vector<BenchRow> rows = bench_display_rows(*bench.bench_result);
  while (figure_grid_->count() > static_cast<int>(rows.size()) * 2) {
    QLayoutItem* item = figure_grid_->takeAt(figure_grid_->count() - 1);
    delete item->widget();
    delete item;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int r = static_cast<int>(i);
    if (!figure_grid_->itemAtPosition(r, 0)) {
      figure_grid_->addWidget(styled_label("bench-muted"), r, 0);
      figure_grid_->addWidget(styled_label("bench-value"), r, 1);
    }
    set_label_text(static_cast<QLabel*>(figure_grid_->itemAtPosition(r, 0)->widget()), to_qstring(rows[i].first));
    auto* value = static_cast<QLabel*>(figure_grid_->itemAtPosition(r, 1)->widget());
    value->setObjectName(QStringLiteral("bench-value-") + QString::number(r));
    set_label_text(value, to_qstring(rows[i].second));
  }
}

void BenchDialog::render(const Desktop& desktop) {
  render_theme();
  const BenchState& bench = desktop.bench;
  set_label_text(title_, tr_key("bench.title"));
  model_->set_full_text(to_qstring(desktop_model_display_name(desktop, bench.bench_model.value_or(""))));
  render_body(desktop);
  notice_->setVisible(bench.bench_copy_error.has_value());
  if (bench.bench_copy_error) notice_->set(ExportFailed{*bench.bench_copy_error});
  path_->setVisible(bench.bench_export_message.has_value());
  if (bench.bench_export_message) path_->set(ExportedTo{*bench.bench_export_message});

  const bool running = bench.bench_running;
  const bool result = !running && !bench.bench_error && bench.bench_result;
  stop_->setVisible(running);
  set_button_text(stop_, tr_key("bench.stop"));
  // Hover colours are picked per theme.
  set_tone(stop_, QStringLiteral("warning"));
  set_tone(export_, QStringLiteral("ink"));
  set_tone(rerun_, QStringLiteral("ink"));
  set_tone(close_, QStringLiteral("muted"));
  copy_->setVisible(result);
  export_->setVisible(result);
  rerun_->setVisible(!running);
  const bool copied = shows_copied_mark(desktop, std::string(kBenchCopyId));
  set_button_text(copy_, tr_key(copied ? "bench.copied" : "bench.copy"));
  set_tone(copy_, copied ? QStringLiteral("accent") : QStringLiteral("ink"));
  set_button_text(export_, tr_key("bench.export"));
  set_button_text(rerun_, tr_key("bench.rerun"));
  set_button_text(close_, tr_key("bench.close"));
}

}  // namespace ardvex::desktop
