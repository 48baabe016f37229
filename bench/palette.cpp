// One typed character in the command palette, offscreen: the key event, the catalog query over
// about 20,000 published entries with the rows' resources resolved, and the painted frame. Queries
// of each kind are typed one character at a time (a broad word prefix, a word found inside words,
// a table name, a two-word query). A plain QPainter frame painted in the same run is the reference.
#include <QApplication>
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

// Types `text` into the open palette, then erases it; one sample per keystroke.
void type_and_erase(dbc::platform::toolkit::OffscreenStage& stage, const std::string& text,
                    std::vector<double>& samples) {
  for (char c : text) {
    const auto t0 = Clock::now();
    stage.send(Event::key_down(Key::Character, 0, std::string(1, c)));
    stage.frame();
    samples.push_back(ms(Clock::now() - t0));
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto t0 = Clock::now();
    stage.send(Event::key_down(Key::Backspace));
    stage.frame();
    samples.push_back(ms(Clock::now() - t0));
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;

  const auto ref = dbc::bench::reference_frames(300);

  dbc::platform::toolkit::OffscreenStage stage(dbc::ui::launch_descriptor(), nullptr,
                                          dbc::platform::toolkit::Theme::light(), {1280, 800});
  stage.launch({});
  auto& shell = static_cast<dbc::ui::DbClientApp&>(stage.root());
  shell.session().wait();
  // 2,000 tables of 9 columns: about 20,000 search entries.
  shell.session().replace_catalog_and_browse_first(dbc::bench::synthetic_catalog(2000, 9));
  stage.frame();
  std::printf("search entries published: %zu\n", stage.stage().services().search->entries("Database").size());
  stage.send(Event::key_down(Key::Character, dbc::platform::toolkit::modifier::kCommand, "k"));
  stage.frame();

  for (const char* query : {"column", "lumn_3", "table_1999", "public table_12 column_4"}) {
    std::vector<double> samples;
    for (int r = 0; r < rounds; ++r)
      type_and_erase(stage, query, samples);
    const std::string name = std::string("palette: \"") + query + "\"";
    print(name.c_str(), figures(samples), ref.median);
  }
  return 0;
}
