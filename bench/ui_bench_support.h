#pragma once

// Shared pieces of the offscreen UI benchmarks.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "model/catalog.h"

namespace dbc::bench {

inline double ms(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double median = 0;
  double p99 = 0;
};

inline Figures figures(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

inline void print(const char* name, const Figures& f, double reference_median) {
  std::printf("%-40s median %7.3f ms   p99 %7.3f ms   ratio to reference %5.2f\n", name, f.median, f.p99,
              f.median / reference_median);
}

// The reference the UI figures are divided by: `frames` plain QPainter frames of 1280 × 800 (a
// background, a tab bar and forty lines of text), timed one by one and printed.
inline Figures reference_frames(int frames) {
  QImage image(1280, 800, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> samples;
  for (int i = 0; i < frames; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    p.fillRect(image.rect(), QColor(246, 247, 249));
    p.fillRect(QRect(0, 0, 1280, 38), QColor(239, 241, 244));
    for (int line = 0; line < 40; ++line)
      p.drawText(QPointF(280, 60 + 18 * line), QStringLiteral("SELECT al.title AS album, ar.name AS artist"));
    p.end();
    samples.push_back(ms(std::chrono::steady_clock::now() - t0));
  }
  const Figures f = figures(samples);
  std::printf("%-40s median %7.3f ms   p99 %7.3f ms\n", "reference (plain QPainter frame)", f.median, f.p99);
  return f;
}

// A catalog of `tables` tables of `columns` columns each, in one schema.
inline model::CatalogSnapshot synthetic_catalog(int tables, int columns) {
  model::CatalogSnapshot catalog;
  model::SchemaInfo schema;
  schema.name = "public";
  for (int t = 0; t < tables; ++t) {
    model::RelationInfo relation;
    relation.name = "table_" + std::to_string(t);
    relation.row_count = t * 10;
    for (int c = 0; c < columns; ++c) {
      model::ColumnInfo column;
      column.name = "column_" + std::to_string(c);
      column.data_type = c == 0 ? "integer" : "text";
      column.primary_key = c == 0;
      column.type_class = c == 0 ? model::TypeClass::Integer : model::TypeClass::Text;
      relation.structure.columns.push_back(std::move(column));
    }
    schema.relations.push_back(std::move(relation));
  }
  catalog.schemas.push_back(std::move(schema));
  return catalog;
}

}  // namespace dbc::bench
