// The SQL editor with large texts, offscreen and bound to a shared document as in the app: a
// keystroke through to the painted frame in a 10 MiB text of 200,000 lines and in a 1 MiB single
// line, pasting 10 MiB (with the document's splice and commit), and the memory a 10 MiB text
// takes. Beside each: the plain QPainter reference frame, a std::string insert of the same text,
// and the text's own size; the budgets are printed with the figures.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <malloc.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/crdt/document.h"
#include "platform/dispatch/action.h"
#include "platform/toolkit/code_editor.h"
#include "platform/toolkit/frame.h"
#include "platform/toolkit/painter.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/theme.h"
#include "ui_bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using dbc::bench::figures;
using dbc::bench::ms;
using namespace dbc::platform;
using toolkit::CodeEditor;
using toolkit::Event;
using toolkit::Key;

// Resident memory once the allocator has returned what is free: what is held, not the peak.
double resident_mib() {
  ::malloc_trim(0);
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// An editor bound to a text of its own document, painted into a window-sized image.
struct Bench {
  crdt::Document document;
  CodeEditor editor = CodeEditor::local().with_language(CodeEditor::Language::Sql).with_id("editor");
  QImage image{1280, 800, QImage::Format_ARGB32_Premultiplied};
  toolkit::Theme theme = toolkit::Theme::light();
  toolkit::TextRenderer text;
  dispatch::ActionRegistry<crdt::Document> registry;
  toolkit::FrameContext ctx{theme, text, document, registry, 1, {}, false, {}, {}};

  Bench() {
    const crdt::ObjId object = document.put_object(crdt::Document::root(), "text", crdt::ObjType::Text).value();
    document.commit();
    editor.bind_text(document, object);
    editor.set_rect({0, 0, 1280, 800});
    editor.set_focused(true);
  }

  void frame() {
    QPainter qp(&image);
    toolkit::Painter painter(qp);
    editor.draw_embedded(painter, ctx);
  }

  std::vector<double> type(int keys) {
    std::vector<double> samples;
    for (int i = 0; i < keys; ++i) {
      const auto t0 = Clock::now();
      editor.handle_event(Event::key_down(Key::Character, 0, std::string(1, static_cast<char>('a' + i % 26))), ctx);
      frame();
      samples.push_back(ms(Clock::now() - t0));
    }
    return samples;
  }
};

void print_keys(const char* name, const std::vector<double>& samples, double reference) {
  const dbc::bench::Figures f = figures(samples);
  std::printf("%-44s median %7.3f ms   p99 %7.3f ms   ratio to reference %5.2f   budget 8 ms\n", name, f.median, f.p99,
              f.median / reference);
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  const int keys = argc > 1 ? std::atoi(argv[1]) : 200;
  const double reference = dbc::bench::reference_frames(keys).median;

  // 200,000 lines of 52 characters and a line break: 10.0 MiB.
  QString lines;
  lines.reserve(200000 * 53);
  for (int i = 0; i < 200000; ++i)
    lines += QStringLiteral("SELECT name, unit_price FROM tracks WHERE id = %1;\n").arg(i, 6, 10, QLatin1Char('0'));
  const double text_mib = static_cast<double>(lines.toUtf8().size()) / (1024.0 * 1024.0);

  {
    const auto t0 = Clock::now();
    std::string reference_text = "SELECT 1;";
    reference_text.insert(4, lines.toStdString());
    std::printf("%-44s %8.1f ms\n", "reference: std::string insert of the text", ms(Clock::now() - t0));
  }
  {
    const double before = resident_mib();
    CodeEditor unbound = CodeEditor::local();
    const auto t0 = Clock::now();
    unbound.insert(lines);
    std::printf("%-44s %8.1f ms\n", "pasting 10 MiB, unbound", ms(Clock::now() - t0));
    std::printf("%-44s %8.1f MiB for %.1f MiB of text: %.2f× (budget 4×)\n", "editor text, unbound", resident_mib() - before,
                text_mib, (resident_mib() - before) / text_mib);
  }

  Bench big;
  const double before = resident_mib();
  const auto t0 = Clock::now();
  big.editor.insert(lines);
  big.frame();
  std::printf("%-44s %8.1f ms (budget 300 ms)\n", "pasting 10 MiB, bound, through one frame", ms(Clock::now() - t0));
  std::printf("%-44s %8.1f MiB for %.1f MiB of text: %.2f×\n", "editor and shared document", resident_mib() - before,
              text_mib, (resident_mib() - before) / text_mib);
  const int middle = big.editor.text().line_start(100000) + 20;
  big.editor.set_selection(middle, middle);
  print_keys("10 MiB, 200,000 lines: keystroke mid-text", big.type(keys), reference);

  Bench wide;
  QString line;
  while (line.size() < 1024 * 1024)
    line += QStringLiteral("SELECT name, unit_price FROM tracks WHERE unit_price > 0.99 ORDER BY name; ");
  wide.editor.insert(line);
  wide.frame();
  print_keys("1 MiB single line: keystroke at its end", wide.type(keys), reference);
  wide.editor.set_selection(line.size() / 2, line.size() / 2);
  print_keys("1 MiB single line: keystroke in its middle", wide.type(keys), reference);
  return 0;
}
