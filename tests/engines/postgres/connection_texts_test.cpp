/*
 * Checks the pure text functions behind opening and running statements, with no server involved.
 * connection_settings turns a ConnectionSpec into key/value options plus a separate password.
 * server_error_text builds a message from severity, message, detail and hint. connect_error_text
 * and client_error_text map raw libpq messages to the short texts the engine reports.
 */
#include <gtest/gtest.h>

#include "engines/postgres/connection_settings.h"
#include "engines/postgres/pg_errors.h"

namespace dbc::engines::postgres {
namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

// With an empty spec, no user or dbname option is produced at all; only host, port and the four
// fixed session settings appear, in a fixed order.
TEST(ConnectionSettingsTest, DefaultsAndOptionalFields) {
  model::ConnectionSpec spec;
  ConnectionSettings settings = connection_settings(spec);
  EXPECT_EQ(settings.options, (Options{{"host", "localhost"},
                                       {"port", "5432"},
                                       {"connect_timeout", "10"},
                                       {"application_name", "dova-db-client"},
                                       {"sslmode", "prefer"},
                                       {"client_encoding", "UTF8"}}));
  EXPECT_TRUE(settings.password.empty());
  spec.host = "/run/postgresql";
  spec.port = 6543;
  spec.user = "ann";
  // Values that look like extra key=value pairs stay single values: the database name appears
  // whole under dbname, and the password never enters options but is kept only in
  // settings.password.
  spec.password = "s3cret host=evil";
  spec.database = "sales dbname=other";
  settings = connection_settings(spec);
  EXPECT_EQ(settings.options, (Options{{"host", "/run/postgresql"},
                                       {"port", "6543"},
                                       {"user", "ann"},
                                       {"dbname", "sales dbname=other"},
                                       {"connect_timeout", "10"},
                                       {"application_name", "dova-db-client"},
                                       {"sslmode", "prefer"},
                                       {"client_encoding", "UTF8"}}));
  EXPECT_EQ(settings.password, "s3cret host=evil");
}

// DETAIL and HINT lines are appended only for non-empty parts, each on its own line after the
// severity and message; the third case shows a hint without a detail.
TEST(ErrorTextTest, ServerErrorWithOptionalDetailAndHint) {
  EXPECT_EQ(server_error_text("ERROR", "boom", "", ""), "db error: ERROR: boom");
  EXPECT_EQ(server_error_text("ERROR", "boom", "the detail", "a hint"),
            "db error: ERROR: boom\nDETAIL: the detail\nHINT: a hint");
  EXPECT_EQ(server_error_text("FATAL", "boom", "", "a hint"), "db error: FATAL: boom\nHINT: a hint");
}

// Each case is a raw libpq connect failure and the text expected from it. The "connection to
// server ... failed:" prefix is dropped, the double space after FATAL: becomes one, tab-indented
// advice lines and the final newline go. A timeout, a closed connection and a missing password
// each map to a fixed text.
TEST(ErrorTextTest, ConnectFailures) {
  struct Case {
    const char* libpq;
    const char* expected;
  };
  const Case cases[] = {
      {"connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server running on "
       "that host and accepting TCP/IP connections?\n",
       "error connecting to server: Connection refused"},
      {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password authentication failed for "
       "user \"ann\"\n",
       "db error: FATAL: password authentication failed for user \"ann\""},
      {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  database \"x\" does not exist\n"
       "DETAIL:  some detail\nHINT:  some hint\n",
       "db error: FATAL: database \"x\" does not exist\nDETAIL: some detail\nHINT: some hint"},
      {"connection to server at \"localhost\" (::1), port 5432 failed: Connection refused\n\tIs the server "
       "running?\nconnection to server at \"localhost\" (127.0.0.1), port 5432 failed: fe_sendauth: no "
       "password "
       "supplied\n",
       "invalid configuration: password missing"},
      {"connection to server at \"10.1.2.3\", port 5432 failed: timeout expired\n",
       "error connecting to server: connection timed out"},
      {"connection to server on socket \"/tmp/.s.PGSQL.5432\" failed: No such file or directory\n\tIs the "
       "server running locally?\n",
       "error connecting to server: No such file or directory"},
      {"could not translate host name \"nope\" to address: Name or service not known\n",
       "error connecting to server: could not translate host name \"nope\" to address: Name or service not "
       "known"},
      {"connection to server at \"127.0.0.1\", port 5432 failed: server closed the connection unexpectedly\n",
       "connection closed"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(connect_error_text(c.libpq), c.expected) << c.libpq;
}

// Failures on an already open connection: the two libpq texts for a lost server both become
// "connection closed". A receive error keeps only the part after the colon, with its advice lines
// removed.
TEST(ErrorTextTest, FailuresOnAnOpenConnection) {
  EXPECT_EQ(client_error_text("server closed the connection unexpectedly\n\tThis probably means the server "
                              "terminated abnormally\n\tbefore or while processing the request.\n"),
            "connection closed");
  EXPECT_EQ(client_error_text("no connection to the server\n"), "connection closed");
  EXPECT_EQ(client_error_text("could not receive data from server: Connection reset by peer\n"),
            "error communicating with the server: Connection reset by peer");
}

}  // namespace
}  // namespace dbc::engines::postgres
