/*
 * Checks convert_value, which turns one MySQL client value and an optional column type into a
 * CellValue, against a table of cases. Text values become integers or reals only for numeric
 * column types and only when the whole text is a plain number. Anything else stays text, invalid
 * UTF-8 becomes a byte count, and long text is capped. Typed values cover signed and unsigned
 * integers, float widening, and dates, date-times and time spans rendered as text.
 */
#include "engines/mysql/mysql_values.h"

#include <gtest/gtest.h>
#include <mysql.h>

#include <cstdint>
#include <string>

namespace dbc::engines::mysql {
namespace {

using model::CellValue;

// type is optional because a value can arrive with no column type; name labels a failing case.
struct ConversionCase {
  const char* name;
  MysqlValue value;
  std::optional<int> type;
  CellValue expected;
};

// The length is given because of the embedded zero byte; built from the literal alone, the string
// would end before it.
const std::string kInvalidUtf8("\xFF\x00\x41", 3);
// 20,000 bytes, past the 16,384-byte cap.
const std::string kLongText(20'000, 'a');

// Integer types accept only one optional sign followed by digits, so '-', '+-1', ' 1', '1.5' and
// the empty text stay text. Reals also take a leading point and an exponent, but not 'inf' or
// trailing characters. Invalid UTF-8 gives bytes(n) even under an integer type. Unsigned values
// stay integers up to INT64_MAX. The float case expects the widened float, not 0.1. The time span
// turns 34 days into 34 × 24 + 22 = 838 hours. Microseconds print as six digits only when nonzero,
// and year 987 is padded to 0987.
const ConversionCase kCases[] = {
    {"NULL", std::monostate{}, MYSQL_TYPE_LONG, CellValue::null()},
    {"LONG text", std::string_view("42"), MYSQL_TYPE_LONG, CellValue::integer(42)},
    {"TINY negative", std::string_view("-7"), MYSQL_TYPE_TINY, CellValue::integer(-7)},
    {"SHORT with plus sign", std::string_view("+5"), MYSQL_TYPE_SHORT, CellValue::integer(5)},
    {"INT24", std::string_view("8388607"), MYSQL_TYPE_INT24, CellValue::integer(8388607)},
    {"YEAR", std::string_view("2024"), MYSQL_TYPE_YEAR, CellValue::integer(2024)},
    {"LONGLONG minimum", std::string_view("-9223372036854775808"), MYSQL_TYPE_LONGLONG,
     CellValue::integer(INT64_MIN)},
    {"LONGLONG unsigned beyond signed range", std::string_view("18446744073709551615"), MYSQL_TYPE_LONGLONG,
     CellValue::text("18446744073709551615")},
    {"integer with sign only", std::string_view("-"), MYSQL_TYPE_LONG, CellValue::text("-")},
    {"integer with two signs", std::string_view("+-1"), MYSQL_TYPE_LONG, CellValue::text("+-1")},
    {"integer with blank", std::string_view(" 1"), MYSQL_TYPE_LONG, CellValue::text(" 1")},
    {"integer type holding a fraction", std::string_view("1.5"), MYSQL_TYPE_LONG, CellValue::text("1.5")},
    {"empty integer text", std::string_view(""), MYSQL_TYPE_LONG, CellValue::text("")},
    {"DOUBLE", std::string_view("2.5"), MYSQL_TYPE_DOUBLE, CellValue::real(2.5)},
    {"FLOAT with exponent", std::string_view("-1.5e-3"), MYSQL_TYPE_FLOAT, CellValue::real(-0.0015)},
    {"DOUBLE with plus sign", std::string_view("+3"), MYSQL_TYPE_DOUBLE, CellValue::real(3.0)},
    {"DOUBLE leading point", std::string_view(".5"), MYSQL_TYPE_DOUBLE, CellValue::real(0.5)},
    {"DOUBLE not a number", std::string_view("abc"), MYSQL_TYPE_DOUBLE, CellValue::text("abc")},
    {"DOUBLE inf spelling", std::string_view("inf"), MYSQL_TYPE_DOUBLE, CellValue::text("inf")},
    {"DOUBLE trailing garbage", std::string_view("1.5x"), MYSQL_TYPE_DOUBLE, CellValue::text("1.5x")},
    {"DOUBLE two signs", std::string_view("+-2"), MYSQL_TYPE_DOUBLE, CellValue::text("+-2")},
    {"NEWDECIMAL stays text", std::string_view("12.50"), MYSQL_TYPE_NEWDECIMAL, CellValue::text("12.50")},
    {"VAR_STRING digits stay text", std::string_view("42"), MYSQL_TYPE_VAR_STRING, CellValue::text("42")},
    {"no column type", std::string_view("42"), std::nullopt, CellValue::text("42")},
    {"BLOB valid UTF-8", std::string_view("abc"), MYSQL_TYPE_BLOB, CellValue::text("abc")},
    {"BLOB invalid UTF-8", std::string_view(kInvalidUtf8), MYSQL_TYPE_BLOB, CellValue::bytes(3)},
    {"integer type invalid UTF-8", std::string_view("\xC3"), MYSQL_TYPE_LONG, CellValue::bytes(1)},
    {"multi-byte text", std::string_view("h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80"), MYSQL_TYPE_VAR_STRING,
     CellValue::text("h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80")},
    {"long text capped", std::string_view(kLongText), MYSQL_TYPE_BLOB,
     CellValue::text(std::string(16'384, 'a') + "\xE2\x80\xA6 [truncated]")},
    {"typed signed", std::int64_t{-3}, MYSQL_TYPE_LONGLONG, CellValue::integer(-3)},
    {"typed unsigned in range", std::uint64_t{INT64_MAX}, MYSQL_TYPE_LONGLONG, CellValue::integer(INT64_MAX)},
    {"typed unsigned beyond range", std::uint64_t{UINT64_MAX}, MYSQL_TYPE_LONGLONG,
     CellValue::text("18446744073709551615")},
    {"typed float widened exactly", 0.1f, MYSQL_TYPE_FLOAT, CellValue::real(static_cast<double>(0.1f))},
    {"typed double", 0.1, MYSQL_TYPE_DOUBLE, CellValue::real(0.1)},
    {"date only", DateTimeValue{2024, 1, 31, 0, 0, 0, 0}, MYSQL_TYPE_DATE, CellValue::text("2024-01-31")},
    {"date-time", DateTimeValue{2024, 1, 31, 8, 0, 0, 0}, MYSQL_TYPE_DATETIME,
     CellValue::text("2024-01-31 08:00:00")},
    {"date-time with microseconds", DateTimeValue{987, 12, 1, 0, 0, 0, 123}, MYSQL_TYPE_DATETIME,
     CellValue::text("0987-12-01 00:00:00.000123")},
    {"time span", TimeSpanValue{false, 0, 8, 5, 9, 0}, MYSQL_TYPE_TIME, CellValue::text("08:05:09")},
    {"negative time span with days", TimeSpanValue{true, 34, 22, 59, 59, 500000}, MYSQL_TYPE_TIME,
     CellValue::text("-838:59:59.500000")},
};

TEST(MysqlValueConversionTest, ConvertsEachValueByColumnType) {
  for (const ConversionCase& c : kCases) {
    // On failure convert_value runs a second time only to print what it returned.
    EXPECT_EQ(convert_value(c.value, c.type), c.expected)
        << c.name << ": got " << convert_value(c.value, c.type).display();
  }
}

}  // namespace
}  // namespace dbc::engines::mysql
