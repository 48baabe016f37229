// Times the shell's frames offscreen at 1280 × 800: per-frame sync, layout and paint of the demo
// workspace, beside a reference frame painted straight with QPainter (a background, a tab bar and
// forty lines of text) in the same run, so the figures read as a ratio. Further rows: a frame with
// a 1,000 × 50 result on screen and a 1,000-table catalog loaded, and a scrolling frame over it.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/frame.h"
#include "ui/launch.h"
#include "ui_bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using dbc::bench::figures;
using dbc::bench::ms;
using dbc::bench::print;
using dbc::platform::ui::Event;

// A statement returning 1,000 rows of 50 columns on the sample database.
std::string wide_query() {
  std::string sql = "SELECT ";
  for (int c = 0; c < 50; ++c)
    sql += (c ? ", " : "") + std::string(c % 2 ? "'text ' || i" : "i * ") + (c % 2 ? "" : std::to_string(c)) +
           " AS c" + std::to_string(c);
  return sql + " FROM (WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r LIMIT 1000) SELECT i FROM r)";
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const int frames = argc > 1 ? std::atoi(argv[1]) : 400;

  // Reference: the same image size painted with plain QPainter calls.
  QImage image(1280, 800, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> reference;
  for (int i = 0; i < frames; ++i) {
    const auto t0 = Clock::now();
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    p.fillRect(image.rect(), QColor(246, 247, 249));
    p.fillRect(QRect(0, 0, 1280, 38), QColor(239, 241, 244));
    for (int line = 0; line < 40; ++line)
      p.drawText(QPointF(280, 60 + 18 * line), QStringLiteral("SELECT al.title AS album, ar.name AS artist"));
    p.end();
    reference.push_back(ms(Clock::now() - t0));
  }
  const auto ref = figures(reference);
  std::printf("%-40s median %7.3f ms   p99 %7.3f ms\n", "reference (plain QPainter frame)", ref.median, ref.p99);

  dbc::platform::ui::OffscreenStage stage(dbc::ui::launch_descriptor(), nullptr, dbc::platform::ui::Theme::light(),
                                          {1280, 800});
  stage.launch({});
  stage.frame();  // the first frame seeds the editor and publishes the search entries

  std::vector<double> sync, layout, paint, total, hover;
  for (int i = 0; i < frames; ++i) {
    const auto t0 = Clock::now();
    stage.frame();
    const auto t1 = Clock::now();
    const dbc::platform::ui::FrameTimes times = stage.last_outcome().times;
    sync.push_back(ms(times.sync));
    layout.push_back(ms(times.layout));
    paint.push_back(ms(times.paint));
    total.push_back(ms(t1 - t0));
  }
  for (int i = 0; i < frames; ++i) {
    const auto t0 = Clock::now();
    stage.send(Event::pointer(Event::Kind::PointerMove, {80.0 + i % 200, 50.0 + (i * 7) % 600}));
    stage.frame();
    hover.push_back(ms(Clock::now() - t0));
  }
  print("demo frame: sync", figures(sync), ref.median);
  print("demo frame: layout", figures(layout), ref.median);
  print("demo frame: paint", figures(paint), ref.median);
  print("demo frame: whole (incl. flush)", figures(total), ref.median);
  print("demo: pointer move + frame", figures(hover), ref.median);

  auto& shell = static_cast<dbc::ui::DbClientApp&>(stage.root());
  stage.stage().perform("db.editor.sql", {dbc::platform::ui::SemanticKind::SetValue, wide_query()}, 1.0);
  stage.stage().perform("db.query.run", {}, 1.0);
  shell.session().wait();
  stage.frame();
  shell.session().set_catalog(dbc::bench::synthetic_catalog(1000, 8));
  stage.frame();
  if (!shell.session().query_result() || shell.session().query_result()->rows.size() != 1000) {
    std::fprintf(stderr, "the wide result did not load: %s\n", shell.session().status().text.c_str());
    return 1;
  }
  std::vector<double> big, scroll;
  for (int i = 0; i < frames; ++i) {
    const auto t0 = Clock::now();
    stage.frame();
    big.push_back(ms(Clock::now() - t0));
  }
  const dbc::platform::ui::Point over_grid = shell.query_grid().rect().center();
  for (int i = 0; i < frames; ++i) {
    const auto t0 = Clock::now();
    stage.send(Event::wheel(over_grid, 0, (i / 20) % 2 ? 1 : -1));
    stage.frame();
    scroll.push_back(ms(Clock::now() - t0));
  }
  print("1,000 x 50 result + 1,000 tables: frame", figures(big), ref.median);
  print("1,000 x 50 result: wheel + frame", figures(scroll), ref.median);
  return 0;
}
