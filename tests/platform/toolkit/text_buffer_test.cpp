// The chunked editor text against a plain QString: random splices of every size (many chunks,
// line breaks and surrogate pairs at chunk edges) must leave the same text, lines and code-point
// positions. The seed is printed; set DBC_TEST_SEED to replay a failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>

#include "platform/toolkit/text_buffer.h"

namespace dbc::platform::toolkit {
namespace {

// Takes the seed from DBC_TEST_SEED, parsed as a base-10 number, when that variable is set and not
// empty; otherwise a fresh seed comes from the random device, so every run differs unless one is
// replayed.
std::uint64_t test_seed() {
  if (const char* env = std::getenv("DBC_TEST_SEED"); env != nullptr && *env != '\0')
    return std::strtoull(env, nullptr, 10);
  return std::random_device{}();
}

// Compares every view of the buffer with the model: the whole text, then for each position from 0
// to the size inclusive its line index, each line's start and end once a '\n' or the text's end
// closes it, and last the code-point counts both ways. The ASSERTs here return only from this
// helper, not from the test.
void expect_same(const TextBuffer& buffer, const QString& model) {
  ASSERT_EQ(buffer.size(), model.size());
  ASSERT_EQ(buffer.mid(0, buffer.size()), model);
  int line = 0;
  int start = 0;
  for (int pos = 0; pos <= model.size(); ++pos) {
    ASSERT_EQ(buffer.line_of(pos), line) << "at " << pos;
    if (pos == model.size() || model[pos] == u'\n') {
      ASSERT_EQ(buffer.line_start(line), start);
      ASSERT_EQ(buffer.line_end(line), pos);
      ++line;
      start = pos + 1;
    }
  }
  ASSERT_EQ(buffer.line_count(), line);
  int points = 0;
  for (int pos = 0; pos <= model.size(); ++pos) {
    // Positions between a high and a low surrogate are skipped: in "a🙂b" (units a, H, L, b)
    // positions 0, 1, 3, 4 map to code points 0, 1, 2, 3, and position 2 is never asked about.
    if (pos > 0 && model[pos - 1].isHighSurrogate())
      continue;  // inside a pair
    ASSERT_EQ(buffer.code_points_before(pos), points) << "at " << pos;
    ASSERT_EQ(buffer.position_of_code_point(points), pos);
    ++points;
  }
}

TEST(TextBufferTest, RandomSplicesReadAsTheSameTextLinesAndCodePoints) {
  const std::uint64_t seed = test_seed();
  std::cout << "DBC_TEST_SEED=" << seed << "\n";
  SCOPED_TRACE("DBC_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  // Gives 0 to n-1, and 0 when n <= 0, which avoids a modulo by zero on an empty model.
  auto pick = [&rng](int n) { return n <= 0 ? 0 : static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  const QString pieces[] = {QStringLiteral("a"), QStringLiteral("SELECT 1;"), QStringLiteral("\n"),
                            QString::fromUtf8("é"), QString::fromUtf8("🙂"), QString::fromUtf8("世界\n")};

  TextBuffer buffer;
  QString model;
  for (int round = 0; round < 300; ++round) {
    QString insert;
    // Now and then a splice of thousands of units, so chunks are cut, joined and emptied.
    const int count = pick(10) == 0 ? 500 + pick(3000) : pick(6);
    for (int i = 0; i < count; ++i)
      insert += pieces[pick(6)];
    // Any position from 0 to the size; moved back off a low surrogate so the splice never starts
    // inside a pair.
    int pos = pick(static_cast<int>(model.size()) + 1);
    if (pos > 0 && pos < model.size() && model[pos].isLowSurrogate())
      --pos;
    // Mostly removes 0 to 3 units; one time in eight, anything up to the rest of the text. The end
    // is then clamped to the size and pushed past a low surrogate, so the removed range never ends
    // inside a pair either.
    int end = pos + (pick(8) == 0 ? pick(static_cast<int>(model.size()) - pos + 1) : pick(4));
    end = std::min<int>(end, static_cast<int>(model.size()));
    if (end > 0 && end < model.size() && model[end].isLowSurrogate())
      ++end;
    buffer.splice(pos, end - pos, insert);
    model.replace(pos, end - pos, insert);
    // The full check walks every position, so it runs only every 25 rounds; the size is still
    // checked after every splice.
    if (round % 25 == 0)
      expect_same(buffer, model);
    ASSERT_EQ(buffer.size(), model.size());
  }
  expect_same(buffer, model);
  // An emptied buffer must still read as one empty line with no code points.
  buffer.splice(0, buffer.size(), {});
  expect_same(buffer, QString());
}

TEST(TextBufferTest, PiecesTellPlainAsciiFromTheRest) {
  TextBuffer buffer;
  buffer.splice(0, 0, QString::fromUtf8("SELECT 1;\nWHERE a = 'é'\tx"));
  std::vector<std::pair<QString, bool>> seen;
  buffer.for_each_piece(buffer.line_start(1), buffer.line_end(1) - buffer.line_start(1), [&seen](QStringView piece, bool plain) {
    seen.emplace_back(piece.toString(), plain);
    return true;
  });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, QString::fromUtf8("WHERE a = 'é'\tx"));
  EXPECT_FALSE(seen[0].second);
  buffer.for_each_piece(0, 9, [](QStringView piece, bool plain) {
    EXPECT_EQ(piece, u"SELECT 1;");
    EXPECT_TRUE(plain) << "a chunk's other characters do not make a plain piece complex";
    return true;
  });
}

}  // namespace
}  // namespace dbc::platform::toolkit
