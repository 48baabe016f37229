// One typed character end to end, offscreen: the key event, the editor's splice into the shared
// document, the frame's search-catalog refresh with 20,000 published entries, and the painted
// frame. Then the same at the end of a 10 MiB editor text. A plain QPainter frame painted in the
// same run is the reference.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/search/catalog.h"
#include "platform/toolkit/frame.h"
#include "ui/launch.h"
#include "ui_bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using dbc::bench::figures;
using dbc::bench::ms;
using dbc::bench::print;
using dbc::platform::toolkit::Event;
using dbc::platform::toolkit::Key;

std::vector<double> type_characters(dbc::platform::toolkit::OffscreenStage& stage, int count) {
  std::vector<double> samples;
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    stage.send(Event::key_down(Key::Character, 0, std::string(1, static_cast<char>('a' + i % 26))));
    stage.frame();
    samples.push_back(ms(Clock::now() - t0));
  }
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const int keys = argc > 1 ? std::atoi(argv[1]) : 300;

  const auto ref = dbc::bench::reference_frames(keys);

  dbc::platform::toolkit::OffscreenStage stage(dbc::ui::launch_descriptor(), nullptr, dbc::platform::toolkit::Theme::light(),
                                          {1280, 800});
  stage.launch({});
  auto& shell = static_cast<dbc::ui::DbClientApp&>(stage.root());
  // 2,000 tables of 9 columns: about 20,000 search entries.
  shell.session().replace_catalog_and_browse_first(dbc::bench::synthetic_catalog(2000, 9));
  stage.frame();
  std::printf("search entries published: %zu\n", stage.stage().services().search->entries("Database").size());
  stage.stage().perform("db.editor.sql", {}, 1.0);  // focus the editor
  stage.send(Event::key_down(Key::End, dbc::platform::toolkit::modifier::kCommand));
  print("keystroke -> splice -> refresh -> frame", figures(type_characters(stage, keys)), ref.median);

  std::string big;
  while (big.size() < 10u * 1024 * 1024)
    big += "SELECT name, unit_price FROM tracks WHERE unit_price > 0.99 ORDER BY name; -- a line of SQL\n";
  const auto t0 = Clock::now();
  stage.stage().perform("db.editor.sql", {dbc::platform::toolkit::SemanticKind::SetValue, big}, 1.0);
  stage.frame();
  std::printf("%-40s %7.1f ms\n", "setting a 10 MiB text (one frame)", ms(Clock::now() - t0));
  stage.stage().perform("db.editor.sql", {}, 1.0);
  stage.send(Event::key_down(Key::End, dbc::platform::toolkit::modifier::kCommand));
  print("10 MiB text: keystroke at the end", figures(type_characters(stage, keys / 3)), ref.median);
  return 0;
}
