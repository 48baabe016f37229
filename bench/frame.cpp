// Times the shell's frames offscreen at 1280 × 800: per-frame sync, layout and paint of the demo
// workspace, beside a reference frame painted straight with QPainter (a background, a tab bar and
// forty lines of text) in the same run, so the figures read as a ratio. Further rows: a frame with
// a 1,000 × 50 result on screen and a 1,000-table catalog loaded, a scrolling frame over it, and a
// 10,000-table catalog with its schema expanded in the navigator (the first frame after the
// catalog arrives, steady frames, wheel scrolling).
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/toolkit/frame.h"
#include "ui/db_client_app.h"
#include "ui/launch.h"
#include "ui/navigator.h"
#include "ui_bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using dbc::bench::figures;
using dbc::bench::ms;
using dbc::bench::print;
using dbc::platform::toolkit::Event;

// A statement returning 1,000 rows of 50 columns on the sample database.
std::string wide_query() {
  std::string sql = "SELECT ";
  for (int c = 0; c < 50; ++c)
    sql += (c ? ", " : "") + std::string(c % 2 ? "'text ' || i" : "i * ") + (c % 2 ? "" : std::to_string(c)) +
           " AS c" + std::to_string(c);
  return sql + " FROM (WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r LIMIT 1000) SELECT i FROM r)";
}

// A catalog of `tables` tables of eight columns in one schema, as a large server reports it.
dbc::model::CatalogSnapshot large_catalog(std::size_t tables) {
  using dbc::model::ColumnInfo;
  using dbc::model::TypeClass;
  dbc::model::SchemaInfo schema{"public", {}};
  schema.relations.reserve(tables);
  for (std::size_t i = 0; i < tables; ++i) {
    dbc::model::RelationInfo relation{"table_" + std::to_string(i), i % 10 == 9, std::nullopt, {}};
    if (!relation.is_view)
      relation.row_count = static_cast<std::int64_t>(i * 37);
    relation.structure.columns = {
        ColumnInfo{"id", "bigint", std::nullopt, true, true, TypeClass::Integer},
        ColumnInfo{"name", "text", std::nullopt, true, false, TypeClass::Text},
        ColumnInfo{"amount", "numeric(12,2)", "0", false, false, TypeClass::Numeric},
        ColumnInfo{"ratio", "double precision", std::nullopt, false, false, TypeClass::Real},
        ColumnInfo{"active", "boolean", "true", true, false, TypeClass::Boolean},
        ColumnInfo{"created_at", "timestamp with time zone", "now()", true, false, TypeClass::DateTime},
        ColumnInfo{"payload", "bytea", std::nullopt, false, false, TypeClass::Binary},
        ColumnInfo{"tags", "text[]", std::nullopt, false, false, TypeClass::Other},
    };
    relation.structure.indexes = {{"table_" + std::to_string(i) + "_pkey", {"id"}, true}};
    schema.relations.push_back(std::move(relation));
  }
  return {{std::move(schema)}};
}

void print_times(const char* name, std::vector<dbc::platform::toolkit::FrameTimes> times, double reference_median) {
  std::vector<double> sync, layout, paint;
  for (const auto& t : times) {
    sync.push_back(ms(t.sync));
    layout.push_back(ms(t.layout));
    paint.push_back(ms(t.paint));
  }
  std::printf("%s\n", name);
  print("  sync", figures(sync), reference_median);
  print("  layout", figures(layout), reference_median);
  print("  paint", figures(paint), reference_median);
}

// Frames of the shell showing a 10,000-table catalog with its schema expanded.
void bench_large_catalog(int frames, double reference_median) {
  constexpr std::size_t kTables = 10000;
  const dbc::model::CatalogSnapshot catalog = large_catalog(kTables);
  dbc::platform::toolkit::OffscreenStage stage(dbc::ui::launch_descriptor(), nullptr, dbc::platform::toolkit::Theme::light(),
                                          {1280, 800});
  stage.launch({});
  stage.frame();
  auto& app = static_cast<dbc::ui::DbClientApp&>(stage.root());
  std::printf("\n%zu tables of 8 columns, schema expanded in the navigator\n", kTables);

  // The first frame after the catalog arrives: the search entries are republished and the tree's
  // rows built once. Repeated with a fresh catalog generation each time.
  std::vector<double> first;
  std::vector<dbc::platform::toolkit::FrameTimes> first_steps;
  for (int i = 0; i < 10; ++i) {
    app.session().replace_catalog_and_browse_first(catalog);
    if (!app.navigator().tree().expanded_schemas().contains("public"))
      stage.stage().perform("db.schema:public", {}, 1.0);
    const auto t0 = Clock::now();
    stage.frame();
    first.push_back(ms(Clock::now() - t0));
    first_steps.push_back(stage.last_outcome().times);
  }
  // The very first one also publishes the catalog's search entries for the first time.
  std::printf("%-34s %8.3f ms (sync %.3f, layout %.3f, paint %.3f)\n", "first frame after connecting", first[0],
              ms(first_steps[0].sync), ms(first_steps[0].layout), ms(first_steps[0].paint));
  first.erase(first.begin());
  first_steps.erase(first_steps.begin());
  print("first frame after a new catalog", figures(first), reference_median);
  print_times("  of which", first_steps, reference_median);

  std::vector<double> steady;
  std::vector<dbc::platform::toolkit::FrameTimes> steady_steps;
  const std::uint64_t rebuilds = app.navigator().tree().rebuilds();
  for (int i = 0; i < frames; ++i) {
    stage.send(Event::pointer(Event::Kind::PointerMove, {40.0 + i % 200, 260.0 + (i * 7) % 500}));
    const auto t0 = Clock::now();
    stage.frame();
    steady.push_back(ms(Clock::now() - t0));
    steady_steps.push_back(stage.last_outcome().times);
  }
  print("pointer move + frame (tree hovered)", figures(steady), reference_median);
  print_times("  of which", steady_steps, reference_median);
  std::printf("  tree row rebuilds during these frames: %llu\n",
              static_cast<unsigned long long>(app.navigator().tree().rebuilds() - rebuilds));

  std::vector<double> scrolled;
  const dbc::platform::toolkit::Point over = app.navigator().tree_geometry().area.center();
  for (int i = 0; i < frames; ++i) {
    const auto t0 = Clock::now();
    stage.send(Event::wheel(over, 0, (i / 100) % 2 == 0 ? -1.0 : 1.0));
    stage.frame();
    scrolled.push_back(ms(Clock::now() - t0));
  }
  print("wheel over the tree + frame", figures(scrolled), reference_median);

  // What every frame would pay if the rows were rebuilt from the catalog each time.
  std::vector<double> rebuild;
  const std::set<std::string> expanded = {"public"};
  for (int i = 0; i < frames; ++i) {
    const auto t0 = Clock::now();
    const std::vector<dbc::ui::TreeRow> rows = dbc::ui::flatten_schema_tree(catalog, expanded, {});
    rebuild.push_back(ms(Clock::now() - t0));
    if (rows.size() != kTables + 1)
      std::abort();
  }
  print("rebuilding the tree rows (uncached)", figures(rebuild), reference_median);
}

}  // namespace

// Results a user may meet by accident: cells of 10,000 characters, and 1,000 columns. The first
// frame measures every column; the later ones and a wheel step show whether the grid stays usable.
void bench_hostile_results(dbc::platform::toolkit::OffscreenStage& stage, int frames, double reference_median) {
  auto& shell = static_cast<dbc::ui::DbClientApp&>(stage.root());
  std::string thousand_columns = "SELECT ";
  for (int c = 0; c < 1000; ++c)
    thousand_columns += (c ? ", i + " : "i + ") + std::to_string(c) + " AS c" + std::to_string(c);
  thousand_columns += " FROM (WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r LIMIT 100) SELECT i FROM r)";
  const std::pair<const char*, std::string> cases[] = {
      {"1,000 rows of 10,000-character cells",
       "SELECT i, substr(replace(hex(zeroblob(10000)), '0', 'x'), 1, 10000) AS wide, "
       "substr(replace(hex(zeroblob(10000)), '0', 'y'), 1, 10000) AS wider FROM (WITH RECURSIVE r(i) AS "
       "(SELECT 1 UNION ALL SELECT i + 1 FROM r LIMIT 1000) SELECT i FROM r)"},
      {"100 rows of 1,000 columns", thousand_columns},
  };
  for (const auto& [name, sql] : cases) {
    stage.stage().perform("db.editor.sql", {dbc::platform::toolkit::SemanticKind::SetValue, sql}, 1.0);
    stage.stage().perform("db.query.run", {}, 1.0);
    shell.session().wait();
    const auto t0 = Clock::now();
    stage.frame();
    const double first = ms(Clock::now() - t0);
    if (!shell.session().query_result()) {
      std::fprintf(stderr, "%s did not load: %s\n", name, shell.session().status().text.c_str());
      continue;
    }
    std::vector<double> steady, scroll;
    const dbc::platform::toolkit::Point over_grid = shell.query().grid().rect().center();
    for (int i = 0; i < frames; ++i) {
      auto t = Clock::now();
      stage.frame();
      steady.push_back(ms(Clock::now() - t));
      t = Clock::now();
      stage.send(Event::wheel(over_grid, 0, (i / 20) % 2 ? 1 : -1));
      stage.frame();
      scroll.push_back(ms(Clock::now() - t));
    }
    std::printf("\n%s: first frame with the result %.3f ms\n", name, first);
    print("  frame", figures(steady), reference_median);
    print("  wheel + frame", figures(scroll), reference_median);
  }
}

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const int frames = argc > 1 ? std::atoi(argv[1]) : 400;

  const auto ref = dbc::bench::reference_frames(frames);

  dbc::platform::toolkit::OffscreenStage stage(dbc::ui::launch_descriptor(), nullptr, dbc::platform::toolkit::Theme::light(),
                                          {1280, 800});
  stage.launch({});
  stage.frame();  // the first frame seeds the editor and publishes the search entries

  std::vector<double> sync, layout, paint, total, hover;
  for (int i = 0; i < frames; ++i) {
    const auto t0 = Clock::now();
    stage.frame();
    const auto t1 = Clock::now();
    const dbc::platform::toolkit::FrameTimes times = stage.last_outcome().times;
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
  stage.stage().perform("db.editor.sql", {dbc::platform::toolkit::SemanticKind::SetValue, wide_query()}, 1.0);
  stage.stage().perform("db.query.run", {}, 1.0);
  shell.session().wait();
  stage.frame();
  shell.session().replace_catalog_and_browse_first(dbc::bench::synthetic_catalog(1000, 8));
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
  const dbc::platform::toolkit::Point over_grid = shell.query().grid().rect().center();
  for (int i = 0; i < frames; ++i) {
    const auto t0 = Clock::now();
    stage.send(Event::wheel(over_grid, 0, (i / 20) % 2 ? 1 : -1));
    stage.frame();
    scroll.push_back(ms(Clock::now() - t0));
  }
  print("1,000 x 50 result + 1,000 tables: frame", figures(big), ref.median);
  print("1,000 x 50 result: wheel + frame", figures(scroll), ref.median);

  bench_hostile_results(stage, frames, ref.median);
  bench_large_catalog(frames, ref.median);
  return 0;
}
