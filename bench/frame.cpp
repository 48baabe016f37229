// Times the shell's frames offscreen at 1280 × 800: per-frame sync, layout and paint of the demo
// workspace, beside a reference frame painted straight with QPainter (a background, a tab bar and
// forty lines of text) in the same run, so the figures read as a ratio.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/ui/frame.h"
#include "ui/launch.h"

namespace {

using Clock = std::chrono::steady_clock;
using dbc::platform::ui::Event;

double ms(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double median = 0;
  double p99 = 0;
};

Figures figures(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

void print(const char* name, const Figures& f, double reference_median) {
  std::printf("%-34s median %7.3f ms   p99 %7.3f ms   ratio to reference %5.2f\n", name, f.median, f.p99,
              f.median / reference_median);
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
  const Figures ref = figures(reference);
  std::printf("%-34s median %7.3f ms   p99 %7.3f ms\n", "reference (plain QPainter frame)", ref.median, ref.p99);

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
  print("shell frame: sync", figures(sync), ref.median);
  print("shell frame: layout", figures(layout), ref.median);
  print("shell frame: paint", figures(paint), ref.median);
  print("shell frame: whole (incl. flush)", figures(total), ref.median);
  print("pointer move + frame", figures(hover), ref.median);
  return 0;
}
