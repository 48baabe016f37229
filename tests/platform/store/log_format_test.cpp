/*
 * Checks the on-disk log format: a fixed-size header carrying actor and machine fields, followed
 * by checksummed, length-prefixed records. parse_records classifies the end of a buffer as Clean,
 * Incomplete or Corrupt. read_log drives a LogCursor over a growing file, advancing its offset
 * past each whole record and stopping for good at damage followed by more data or at a foreign
 * header.
 */
#include "platform/store/log_format.h"

#include <gtest/gtest.h>

namespace dbc::platform::store {
namespace {

// 0xCBF43926 is the published CRC-32 check value for the input "123456789".
TEST(LogFormatTest, Crc32MatchesTheStandardCheckValue) {
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
}

TEST(LogFormatTest, HeaderRoundTripsAndRejectsDamage) {
  LogHeader header;
  header.actor.fill(0xAB);
  header.machine.fill(0x01);
  std::string bytes = encode_header(header);
  ASSERT_EQ(bytes.size(), kHeaderSize);
  std::optional<LogHeader> parsed = parse_header(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->actor, header.actor);
  EXPECT_EQ(parsed->machine, header.machine);
  // One bit flipped in any single byte, in turn, must make the header unparseable, so no byte is
  // left unchecked.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::string damaged = bytes;
    damaged[i] ^= 0x10;
    EXPECT_FALSE(parse_header(damaged)) << "byte " << i;
  }
  EXPECT_FALSE(parse_header(bytes.substr(0, kHeaderSize - 1)));
  EXPECT_TRUE(is_header_prefix(""));
  EXPECT_TRUE(is_header_prefix(bytes.substr(0, 5)));
  EXPECT_TRUE(is_header_prefix(bytes.substr(0, kHeaderSize - 1)));
  EXPECT_FALSE(is_header_prefix(bytes));
  EXPECT_FALSE(is_header_prefix("DBCX"));
  EXPECT_FALSE(is_other_version(bytes));
  std::string newer = bytes;
  // Byte 7 is the last character of the magic and holds the version. Only a complete magic with
  // another version counts as another version.
  newer[7] = '2';
  EXPECT_TRUE(is_other_version(newer));
  EXPECT_FALSE(is_other_version("DBCWLOG"));
  EXPECT_FALSE(is_other_version("NOTALOG2"));
}

struct TailCase {
  std::string name;
  std::string bytes;
  std::size_t records;
  Tail tail;
};

TEST(LogFormatTest, RecordsEndCleanIncompleteOrCorrupt) {
  std::string a = encode_record("first");
  std::string b = encode_record("second");
  std::string flipped_a = a;
  flipped_a[a.size() - 1] ^= 0x01;
  // A record header claiming an absurd length, followed by one byte, counts as Corrupt rather than
  // as a record still being written.
  std::string huge_length = std::string("\xFF\xFF\xFF\x7F\0\0\0\0", 8) + "x";
  // Damage in the last record reads as Incomplete, like a torn write. Damage followed by another
  // record, or a zero length, reads as Corrupt.
  const TailCase cases[] = {
      {"empty", "", 0, Tail::Clean},
      {"two records", a + b, 2, Tail::Clean},
      {"torn header of a record", a + b.substr(0, 5), 1, Tail::Incomplete},
      {"torn payload", a + b.substr(0, b.size() - 1), 1, Tail::Incomplete},
      {"damaged last record", b + flipped_a, 1, Tail::Incomplete},
      {"damaged record before others", flipped_a + b, 0, Tail::Corrupt},
      {"zero length", std::string(8, '\0') + a, 0, Tail::Corrupt},
      {"absurd length", a + huge_length, 1, Tail::Corrupt},
  };
  for (const TailCase& c : cases) {
    ParsedRecords parsed = parse_records(c.bytes);
    EXPECT_EQ(parsed.payloads.size(), c.records) << c.name;
    EXPECT_EQ(parsed.tail, c.tail) << c.name;
  }
  std::string both = a + b;
  ParsedRecords good = parse_records(both);
  EXPECT_EQ(good.payloads[1], "second");
  // `consumed` counts the bytes of the whole records read, both of them here.
  EXPECT_EQ(good.consumed, a.size() + b.size());
}

// A log read as it grows, the way every reader of the folder reads it: a header that is still
// being written waits, a whole record is read once, a torn one waits for its end, and damage
// followed by more bytes stops the cursor for good.
TEST(LogFormatTest, CursorReadsEachWholeRecordOnceAndStopsAtDamage) {
  LogHeader header;
  header.actor.fill(0x42);
  const std::string head = encode_header(header);
  const std::string first = encode_record("one");
  const std::string second = encode_record("two");
  LogCursor cursor;
  // Only the bytes past cursor.offset are passed on, the way a reader rereads a file that has
  // grown.
  auto read_file = [&cursor](const std::string& file) { return read_log(cursor, std::string_view(file).substr(cursor.offset)); };

  EXPECT_EQ(read_file(head.substr(0, 10)).header, LogRead::Header::Incomplete);
  std::string file = head + first + second.substr(0, 5);
  LogRead read = read_file(file);
  ASSERT_EQ(read.header, LogRead::Header::Read);
  ASSERT_TRUE(cursor.header);
  EXPECT_EQ(cursor.header->actor, header.actor);
  ASSERT_EQ(read.records.size(), 1u);
  EXPECT_EQ(read.records[0].offset, kHeaderSize);
  EXPECT_EQ(read.records[0].payload, "one");
  EXPECT_EQ(cursor.tail, Tail::Incomplete);

  file = head + first + second;
  read = read_file(file);
  ASSERT_EQ(read.records.size(), 1u) << "the first record is not read again";
  EXPECT_EQ(read.records[0].offset, kHeaderSize + first.size());
  EXPECT_EQ(read.records[0].payload, "two");
  EXPECT_EQ(cursor.tail, Tail::Clean);

  std::string damaged = encode_record("three");
  // Flips one byte inside the record, so its checksum no longer holds. A whole record then follows
  // the damaged one.
  damaged[kRecordOverhead] ^= 0x01;
  file += damaged + encode_record("four");
  EXPECT_TRUE(read_file(file).records.empty());
  EXPECT_TRUE(cursor.stopped);
  // The offset stays at the start of the damaged record.
  EXPECT_EQ(cursor.offset, file.size() - damaged.size() - encode_record("four").size());
  EXPECT_TRUE(read_log(cursor, encode_record("five")).records.empty()) << "a stopped cursor reads nothing";

  // A header of only 'x' is not a log at all. The real header with version 9 is another version,
  // and either one stops a fresh cursor.
  const struct {
    std::string bytes;
    LogRead::Header expected;
  } foreign[] = {
      {std::string(kHeaderSize, 'x'), LogRead::Header::NotALog},
      {"DBCWLOG9" + head.substr(8), LogRead::Header::OtherVersion},
  };
  for (const auto& c : foreign) {
    LogCursor other;
    EXPECT_EQ(read_log(other, c.bytes).header, c.expected);
    EXPECT_TRUE(other.stopped);
  }
}

}  // namespace
}  // namespace dbc::platform::store
