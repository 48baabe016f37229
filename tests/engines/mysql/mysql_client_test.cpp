/*
 * Unit tests for the MySQL client helpers that need no server: connection_settings filling
 * defaults from a ConnectionSpec, kill_statement_for building the cancel statement, and
 * format_error turning a client-library error code, SQLSTATE and message into the engine's error
 * text. Each table of cases runs in one loop, with the input streamed into the failure message.
 */
#include "engines/mysql/mysql_client.h"

#include "engines/mysql/mysql_engine.h"

#include <errmsg.h>
#include <gtest/gtest.h>

namespace dbc::engines::mysql {
namespace {

TEST(MysqlSettingsTest, EmptyHostAndPortZeroMeanLocalhostAndPort3306) {
  // Starts from the spec create gives, then blanks the host and zeroes the port to reach the
  // fallbacks.
  model::ConnectionSpec spec = model::ConnectionSpec::create("x", model::EngineKind::Mysql);
  spec.host = "";
  spec.port = 0;
  ConnectionSettings settings = connection_settings(spec);
  EXPECT_EQ(settings.host, "localhost");
  EXPECT_EQ(settings.port, 3306);
  spec.host = "db.internal";
  spec.port = 3307;
  spec.user = "u";
  spec.password = "p";
  spec.database = "d";
  // Values that are set pass through unchanged.
  settings = connection_settings(spec);
  EXPECT_EQ(settings.host, "db.internal");
  EXPECT_EQ(settings.port, 3307);
  EXPECT_EQ(settings.user, "u");
  EXPECT_EQ(settings.password, "p");
  EXPECT_EQ(settings.database, "d");
}

TEST(MysqlKillStatementTest, BuiltFromNumbersOnly) {
  struct Case {
    std::uint64_t connection;
    std::optional<std::string_view> query;
    std::optional<std::string> expected;
  };
  // With a query id the statement names that id instead of the connection. 18446744073709551615 is
  // the largest 64-bit unsigned value and passes; one more overflows and yields nothing.
  const Case cases[] = {
      {7, std::nullopt, "KILL QUERY 7"},
      // Connection ids past 32 bits stay whole.
      {5'000'000'000ULL, std::nullopt, "KILL QUERY 5000000000"},
      {7, "12345", "KILL QUERY ID 12345"},
      {7, "18446744073709551615", "KILL QUERY ID 18446744073709551615"},
      // Anything but one whole number from the server is never sent.
      {7, "1; DROP TABLE t", std::nullopt},
      {7, "", std::nullopt},
      {7, "-1", std::nullopt},
      {7, "18446744073709551616", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kill_statement_for(c.connection, c.query), c.expected) << c.query.value_or("(none)");
}

TEST(MysqlErrorTextTest, FormsFollowWhereTheErrorCameFrom) {
  struct Case {
    unsigned int code;
    const char* sqlstate;
    const char* message;
    const char* expected;
  };
  // Server errors keep code and SQLSTATE in the MySqlError form, 3024 included. Client-library CR_
  // codes map by kind, each keeping only the message: connection and network faults to IoError,
  // bad or oversized packets to CodecError, misuse and memory to DriverError. Code 0 with an empty
  // message gives "unknown error".
  const Case cases[] = {
      {1146, "42S02", "Table 'd.t' doesn't exist",
       "MySqlError { ERROR 1146 (42S02): Table 'd.t' doesn't exist }"},
      {3024, "HY000", "Query execution was interrupted, maximum statement execution time exceeded",
       "MySqlError { ERROR 3024 (HY000): Query execution was interrupted, maximum statement execution time "
       "exceeded }"},
      {CR_CONNECTION_ERROR, "HY000", "Can't connect to server on 'h' (111)",
       "IoError { Can't connect to server on 'h' (111) }"},
      {CR_SERVER_GONE_ERROR, "HY000", "Server has gone away", "IoError { Server has gone away }"},
      {CR_SERVER_LOST, "HY000", "Lost connection to server during query",
       "IoError { Lost connection to server during query }"},
      {CR_ERR_NET_WRITE, "HY000", "write failed", "IoError { write failed }"},
      {CR_MALFORMED_PACKET, "HY000", "Malformed packet", "CodecError { Malformed packet }"},
      {CR_NET_PACKET_TOO_LARGE, "HY000", "Got packet bigger than 'max_allowed_packet' bytes",
       "CodecError { Got packet bigger than 'max_allowed_packet' bytes }"},
      {CR_COMMANDS_OUT_OF_SYNC, "HY000", "Commands out of sync; you can't run this command now",
       "DriverError { Commands out of sync; you can't run this command now }"},
      {CR_OUT_OF_MEMORY, "HY000", "Client run out of memory", "DriverError { Client run out of memory }"},
      {CR_INVALID_STMT, "HY000", "Invalid statement handle", "DriverError { Invalid statement handle }"},
      {0, "00000", "", "DriverError { unknown error }"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_error(c.code, c.sqlstate, c.message), c.expected) << c.code;
}

}  // namespace
}  // namespace dbc::engines::mysql
