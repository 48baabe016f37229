/*
 * Checks how CellValue renders each variant as display text and what estimated_size counts for
 * each variant. It also checks how text_cell caps long text at kTextCellCap bytes, adding a
 * truncation marker without splitting a UTF-8 character.
 */
#include "model/cell_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dbc::model {
namespace {

struct DisplayCase {
  CellValue cell;
  std::string expected;
};

TEST(CellValueTest, DisplaysEveryVariant) {
  const double inf = std::numeric_limits<double>::infinity();
  const DisplayCase cases[] = {
      {CellValue::null(), "NULL"},
      {CellValue::integer(0), "0"},
      {CellValue::integer(-42), "-42"},
      {CellValue::integer(INT64_MIN), "-9223372036854775808"},
      {CellValue::integer(1234567), "1234567"},
      {CellValue::real(3.0), "3.0"},
      {CellValue::real(-42.0), "-42.0"},
      {CellValue::real(4.6), "4.6"},
      {CellValue::real(2.5), "2.5"},
      {CellValue::real(1.29), "1.29"},
      {CellValue::real(0.1 + 0.2), "0.3"},
      {CellValue::real(-0.5), "-0.5"},
      {CellValue::real(0.0000001), "0"},
      {CellValue::real(999999999999999.0), "999999999999999.0"},
      {CellValue::real(1e15), "1000000000000000"},
      {CellValue::real(-1e15), "-1000000000000000"},
      // Whole numbers from 2^53 up: the shortest digits that read back, not the binary value's.
      {CellValue::real(1e23), "100000000000000000000000"},
      {CellValue::real(-1e308), "-1" + std::string(308, '0')},
      {CellValue::real(inf), "inf"},
      {CellValue::real(-inf), "-inf"},
      {CellValue::real(std::nan("")), "NaN"},
      {CellValue::text("héllo"), "héllo"},
      {CellValue::text(""), ""},
      {CellValue::bytes(0), "«0 bytes»"},
      {CellValue::bytes(5), "«5 bytes»"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.cell.display(), c.expected) << c.expected;
}

// Only numbers and text add to the estimate: integers and reals count 8 bytes each, and text
// counts its UTF-8 length ("é" is 2 bytes). Null and bytes cells count nothing, even a bytes cell
// of a million.
TEST(CellValueTest, EstimatedSizeCountsOnlyTextBytesAndNumbers) {
  EXPECT_EQ(CellValue::null().estimated_size(), 0u);
  EXPECT_EQ(CellValue::bytes(1'000'000).estimated_size(), 0u);
  EXPECT_EQ(CellValue::integer(7).estimated_size(), 8u);
  EXPECT_EQ(CellValue::real(7.5).estimated_size(), 8u);
  EXPECT_EQ(CellValue::text("é").estimated_size(), 2u);
}

TEST(TextCellTest, CutsLongTextsAtACharacterBoundary) {
  // Text at or under the cap, including exactly kTextCellCap bytes, comes back unchanged with no
  // marker.
  EXPECT_EQ(text_cell("short").display(), "short");
  std::string exact(kTextCellCap, 'a');
  EXPECT_EQ(text_cell(exact).display(), exact);

  std::string longer(kTextCellCap + 1, 'a');
  // One byte over the cap keeps exactly kTextCellCap bytes and appends the marker.
  EXPECT_EQ(text_cell(longer).display(), std::string(kTextCellCap, 'a') + "… [truncated]");

  // A two-byte character straddling the cap is dropped whole, never split.
  std::string straddling = std::string(kTextCellCap - 1, 'a') + "é" + "tail";
  EXPECT_EQ(text_cell(straddling).display(), std::string(kTextCellCap - 1, 'a') + "… [truncated]");
  // A character ending exactly at the cap is kept.
  std::string ending = std::string(kTextCellCap - 2, 'a') + "é" + "tail";
  EXPECT_EQ(text_cell(ending).display(), std::string(kTextCellCap - 2, 'a') + "é… [truncated]");
}

}  // namespace
}  // namespace dbc::model
