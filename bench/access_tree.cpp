// Times what the accessibility bridge adds to a frame with a 1,000-table catalog listed in the
// navigator: building the tree from the shell, and the bridge's rebuild and diff by identity while a
// screen reader has asked for every node (the worst case: each node then gets compared), beside
// the plain-QPainter reference frame measured in the same run.
#include <QAccessibleInterface>
#include <QApplication>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/toolkit/access_bridge.h"
#include "platform/toolkit/automation.h"
#include "platform/toolkit/frame.h"
#include "ui/db_client_app.h"
#include "ui/launch.h"
#include "ui_bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using dbc::bench::figures;
using dbc::bench::ms;
using dbc::bench::print;

// Asks for every node below `iface`, as a screen reader reading the whole tree would.
std::size_t visit_all(QAccessibleInterface* iface) {
  std::size_t n = 1;
  for (int i = 0; i < iface->childCount(); ++i)
    if (QAccessibleInterface* child = iface->child(i))
      n += visit_all(child);
  return n;
}

template <typename F>
std::vector<double> time_runs(int runs, F&& body) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    body(i);
    samples.push_back(ms(Clock::now() - t0));
  }
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  constexpr int kRuns = 200;
  const double reference = dbc::bench::reference_frames(kRuns).median;

  dbc::platform::toolkit::OffscreenStage stage(dbc::ui::launch_descriptor(), nullptr,
                                          dbc::platform::toolkit::Theme::light(), {1280, 800});
  stage.launch({});
  stage.frame();
  auto& app = static_cast<dbc::ui::DbClientApp&>(stage.root());
  app.session().replace_catalog_and_browse_first(dbc::bench::synthetic_catalog(1000, 8));
  stage.frame();

  QWidget window;
  window.resize(1280, 800);
  std::size_t events = 0;
  bool listening = true;
  dbc::platform::toolkit::AccessBridge bridge(
      window, stage.stage(),
      {[&listening] { return listening; }, [&events](QAccessibleEvent&) { ++events; }});
  bridge.refresh();
  const std::size_t seen = visit_all(QAccessible::queryAccessibleInterface(&window)) - 1;
  std::printf("\n1,000 tables listed: %zu nodes in the tree, %zu interfaces asked for\n", bridge.node_count(),
              seen);

  print("building the tree (Stage::access_tree)",
        figures(time_runs(kRuns, [&](int) { (void)stage.stage().access_tree(); })), reference);
  std::size_t reply_bytes = 0;
  print("building the automation tree reply",
        figures(time_runs(kRuns, [&](int) {
          reply_bytes = dbc::platform::toolkit::automation_tree_json(stage.stage().access_tree()).size();
        })),
        reference);
  std::printf("  tree reply: %zu bytes\n", reply_bytes);
  print("bridge refresh, nothing changed", figures(time_runs(kRuns, [&](int) { bridge.refresh(); })),
        reference);
  events = 0;
  std::vector<double> edited = time_runs(kRuns, [&](int i) {
    stage.stage().perform("db.editor.sql",
                          {dbc::platform::toolkit::SemanticKind::SetValue, "SELECT " + std::to_string(i)}, 1.0);
    bridge.refresh();
  });
  print("editor text set + bridge refresh", figures(edited), reference);
  std::printf("  events posted per refresh: %.1f\n", static_cast<double>(events) / kRuns);
  listening = false;
  print("bridge refresh, no assistive technology", figures(time_runs(kRuns, [&](int) { bridge.refresh(); })),
        reference);
  return 0;
}
