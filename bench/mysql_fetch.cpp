// Row fetching: (1) the engine's execute of 1000 rows x 20 mixed columns against a raw libmariadb
// mysql_use_result loop producing the same CellValues; (2) a 1,000,000-row SELECT, of which the
// engine keeps 1000 rows and drains the rest, against the `mariadb` command-line client streaming
// the whole result to /dev/null. Run as `scripts/test-servers run build/bench/mysql_fetch`.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engines/mysql/mysql_engine.h"
#include "mysql_bench_support.h"

// Handed to posix_spawnp so the spawned client inherits this process's environment, PATH included.
extern char** environ;

namespace {

using namespace dbc;
using model::CellValue;
using model::Row;

// Both the engine path and the raw path run these same statements, so the values and timings they
// produce can be compared.
constexpr const char* kWideQuery = "SELECT * FROM wide";
constexpr const char* kBigQuery = "SELECT * FROM big";

// The 1,000 rows come from seq_1_to_1000 and cover every branch of raw_convert. `raw` alternates
// the bytes FF 00 AA, whose 0xFF lead fails valid_utf8 and becomes a 3-byte bytes cell, with the
// text 'plain'. `huge` starts at 18446744073709551614, which overflows int64 and falls back to
// text. `maybe` is NULL on every third row.
void create_wide_table(bench::BenchDatabase& database) {
  database.admin_sql(
      "CREATE TABLE wide (id INT PRIMARY KEY, big BIGINT, small SMALLINT, tiny TINYINT, ratio DOUBLE, "
      "approx FLOAT, price DECIMAL(12,2), name VARCHAR(32), email VARCHAR(64), code CHAR(8), note TEXT, "
      "day DATE, stamp DATETIME, span TIME, raw BLOB, kind ENUM('a','b','c'), doc JSON, yr YEAR, "
      "huge BIGINT UNSIGNED, maybe INT);"
      "INSERT INTO wide SELECT seq, seq * 1000003, seq % 30000, seq % 100, seq / 7, seq / 3, seq * 1.25, "
      "CONCAT('name ', seq), CONCAT('user', seq, '@example.org'), LPAD(seq, 8, '0'), "
      "REPEAT('lorem ipsum ', 1 + seq % 8), '2024-01-01' + INTERVAL seq DAY, "
      "'2024-01-01 08:00:00' + INTERVAL seq MINUTE, SEC_TO_TIME(seq * 37), "
      "IF(seq % 2 = 0, UNHEX('FF00AA'), 'plain'), ELT(1 + seq % 3, 'a', 'b', 'c'), "
      "CONCAT('{\"n\": ', seq, '}'), 1901 + seq % 200, 18446744073709551615 - seq, IF(seq % 3 = 0, NULL, "
      "seq) "
      "FROM seq_1_to_1000");
}

// One million rows from seq_1_to_1000000: enough that the engine's truncation and draining, and
// the client's streaming, dominate the timings.
void create_big_table(bench::BenchDatabase& database) {
  database.admin_sql(
      "CREATE TABLE big (id INT PRIMARY KEY, name VARCHAR(32), amount DECIMAL(10,2), created DATETIME, "
      "score DOUBLE);"
      "INSERT INTO big SELECT seq, CONCAT('name-', seq), seq / 100, '2024-01-01' + INTERVAL seq SECOND, "
      "seq * 0.5 FROM seq_1_to_1000000");
}

// Accepts only well-formed UTF-8. A lead byte gives the sequence length: below 0x80 is 1, C2–DF is
// 2, E0–EF is 3 and F0–F4 is 4. Any other lead, including the overlong C0 and C1 and anything from
// F5 up, gives 0 and fails. For example "é" is C3 A9: n is 2, and A9 & C0 is 80, so it passes.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80                 ? 1
                    : b >= 0xC2 && b <= 0xDF ? 2
                    : b >= 0xE0 && b <= 0xEF ? 3
                    : b >= 0xF0 && b <= 0xF4 ? 4
                                             : 0;
    // Rejects a bad lead byte and a sequence cut off by the end of the string.
    if (n == 0 || i + n > s.size())
      return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
        return false;
    }
    // These checks reject overlong 3- and 4-byte forms (E0 below A0, F0 below 90), UTF-16
    // surrogates (ED above 9F) and code points past U+10FFFF (F4 above 8F). Reading s[i + 1] is in
    // range because every lead checked here has n of 3 or 4, and the length was already checked.
    if ((b == 0xE0 && static_cast<unsigned char>(s[i + 1]) < 0xA0) ||
        (b == 0xED && static_cast<unsigned char>(s[i + 1]) > 0x9F) ||
        (b == 0xF0 && static_cast<unsigned char>(s[i + 1]) < 0x90) ||
        (b == 0xF4 && static_cast<unsigned char>(s[i + 1]) > 0x8F)) {
      return false;
    }
    i += n;
  }
  return true;
}

// The reference conversion, written out directly for the column types of the benchmark tables.
CellValue raw_convert(std::string_view text, enum_field_types type) {
  // A numeric parse counts only if from_chars consumes the whole text without error. Out-of-range
  // integers and DECIMAL, which is not listed, fall through to the text or bytes path.
  const char* end = text.data() + text.size();
  if (type == MYSQL_TYPE_LONG || type == MYSQL_TYPE_LONGLONG || type == MYSQL_TYPE_SHORT ||
      type == MYSQL_TYPE_TINY || type == MYSQL_TYPE_YEAR || type == MYSQL_TYPE_INT24) {
    std::int64_t v = 0;
    auto [stop, error] = std::from_chars(text.data(), end, v);
    if (error == std::errc() && stop == end)
      return CellValue::integer(v);
  } else if (type == MYSQL_TYPE_DOUBLE || type == MYSQL_TYPE_FLOAT) {
    double v = 0;
    auto [stop, error] = std::from_chars(text.data(), end, v);
    if (error == std::errc() && stop == end)
      return CellValue::real(v);
  }
  if (!valid_utf8(text))
    return CellValue::bytes(text.size());
  return model::text_cell(std::string(text));
}

// Uses mysql_use_result, so rows stream from the server rather than being buffered first. The
// result has to be read to the end and freed before the next query on this connection. The
// per-cell lengths matter because blob cells can contain 0x00, and a null row[i] means SQL NULL.
std::vector<Row> raw_fetch(MYSQL* mysql, const char* sql) {
  if (mysql_query(mysql, sql) != 0)
    bench::die(mysql_error(mysql));
  MYSQL_RES* result = mysql_use_result(mysql);
  unsigned int count = mysql_num_fields(result);
  MYSQL_FIELD* fields = mysql_fetch_fields(result);
  std::vector<Row> rows;
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    unsigned long* lengths = mysql_fetch_lengths(result);
    Row cells;
    cells.reserve(count);
    for (unsigned int i = 0; i < count; ++i) {
      cells.push_back(row[i] ? raw_convert(std::string_view(row[i], lengths[i]), fields[i].type)
                             : CellValue::null());
    }
    rows.push_back(std::move(cells));
  }
  mysql_free_result(result);
  return rows;
}

// Reads every row without converting anything: the transfer alone.
std::size_t raw_drain(MYSQL* mysql, const char* sql) {
  if (mysql_query(mysql, sql) != 0)
    bench::die(mysql_error(mysql));
  MYSQL_RES* result = mysql_use_result(mysql);
  std::size_t rows = 0;
  while (mysql_fetch_row(result))
    ++rows;
  mysql_free_result(result);
  return rows;
}

// Runs the command-line client with the login in a private option file and its output to /dev/null.
class CommandLineClient {
 public:
  // mkdtemp makes a fresh directory, and O_EXCL with mode 0600 creates a new option file readable
  // only by the owner. The password is passed in this file, not in argv.
  explicit CommandLineClient(const bench::BenchDatabase& database) : database_(database.name()) {
    char pattern[] = "/tmp/dbc-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
      bench::die("mkdtemp failed");
    directory_ = pattern;
    options_ = directory_ + "/client.cnf";
    int fd = ::open(options_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
      bench::die("cannot create the client option file");
    const auto& server = database.server();
    std::string text = "[client]\nhost=" + server.host + "\nport=" + std::to_string(server.port) +
                       "\nuser=" + server.user + "\npassword=" + server.password + "\n";
    // A short write counts as a failure.
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      bench::die("write failed");
    ::close(fd);
  }
  // The file is unlinked before the directory because rmdir removes only an empty directory.
  ~CommandLineClient() {
    ::unlink(options_.c_str());
    ::rmdir(directory_.c_str());
  }

  // --quick makes the client stream rows instead of buffering the whole result. -e runs the one
  // statement and exits. The argv pointers point into `args`, which stays alive across the spawn.
  // A signal or a nonzero exit status ends the benchmark.
  void run(const std::string& sql) const {
    std::string defaults = "--defaults-extra-file=" + options_;
    std::vector<std::string> args = {"mariadb", defaults, "--quick", "--batch", "--skip-column-names",
                                     "-e",      sql,      database_};
    std::vector<char*> argv;
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "mariadb", &actions, nullptr, argv.data(), environ) != 0)
      bench::die("cannot run mariadb");
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      bench::die("mariadb failed");
  }

 private:
  std::string database_;
  std::string directory_;
  std::string options_;
};

// The engine's rows are checked against raw_fetch before any timing. A ratio above 1.2 only prints
// MISSED; only a value mismatch exits with status 1.
void compare_small(engines::LiveConnection& connection, MYSQL* raw) {
  model::QueryOutcome check = connection.execute(kWideQuery);
  if (!check.ok())
    bench::die(check.error());
  bool same = check->rows == raw_fetch(raw, kWideQuery);
  double ratio = bench::compare(
      "1000 rows x 20 mixed columns, ours (execute) vs raw mysql_use_result loop", 201,
      [&] {
        if (!connection.execute(kWideQuery).ok())
          bench::die("execute failed");
      },
      [&] { raw_fetch(raw, kWideQuery); });
  std::printf("target ratio <= 1.2: %s; same values: %s\n", ratio <= 1.2 ? "met" : "MISSED",
              same ? "yes" : "NO");
  if (!same)
    std::exit(1);
}

// The engine run passes only with exactly 1,000 kept rows and the truncated flag set. Timing
// "SELECT 1" separately shows how much of the client's figure is process start-up and login.
void compare_big(engines::LiveConnection& connection, MYSQL* raw, const CommandLineClient& client) {
  auto ours = [&] {
    model::QueryOutcome outcome = connection.execute(kBigQuery);
    if (!outcome.ok() || outcome->rows.size() != 1000 || !outcome->truncated)
      bench::die("unexpected big result");
  };
  bench::compare("1,000,000-row SELECT, ours (1000 kept, rest drained) vs mariadb client > /dev/null", 5,
                 ours, [&] { client.run(kBigQuery); });
  bench::compare("1,000,000-row SELECT, ours vs raw libmariadb reading every row", 5, ours, [&] {
    if (raw_drain(raw, kBigQuery) != 1'000'000)
      bench::die("unexpected row count");
  });
  std::vector<double> startup;
  for (int i = 0; i < 5; ++i)
    startup.push_back(bench::time_ms([&] { client.run("SELECT 1"); }));
  std::printf("mariadb client start-up and login alone: %.1f ms (median of 5)\n", bench::median(startup));
}

}  // namespace

// Both tables exist before either connection opens. Locals are destroyed in reverse order on
// return, so the client's option file is removed before the database is dropped.
int main() {
  bench::BenchDatabase database("dbc_bench_fetch");
  std::printf("creating tables...\n");
  create_wide_table(database);
  create_big_table(database);
  Result<std::unique_ptr<engines::LiveConnection>> connection = engines::mysql::open(database.spec());
  if (!connection.ok())
    bench::die(connection.error());
  Result<engines::mysql::MysqlHandle> raw =
      engines::mysql::connect(engines::mysql::connection_settings(database.spec()));
  if (!raw.ok())
    bench::die(raw.error());
  compare_small(**connection, raw->get());
  CommandLineClient client(database);
  compare_big(**connection, raw->get(), client);
  return 0;
}
