/*
 * Implements the test helpers. SessionDriver counts the replies the worker posts through a
 * notifier under a mutex, and the test thread applies them by polling the session in loops bounded
 * by a deadline. PrivateServer runs an external control script through the shell to start, stop,
 * kill and restart a server in a temporary directory, and reads the port and logins from the
 * settings file that start leaves there. test_seed and env_count read counts and the seed from the
 * environment.
 */
#include "faults/fault_support.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "model/random.h"
#include "model/secret_text.h"

namespace dbc::faults {

SessionDriver::SessionDriver()
    : session_(std::make_unique<worker::ClientSession>([this] {
        std::lock_guard lock(mu_);
        ++replies_;
        arrived_.notify_all();
      })) {}

SessionDriver::~SessionDriver() {
  session_.reset();  // silences the notifier before the members it uses go
}

void SessionDriver::wait_for_reply(std::chrono::steady_clock::time_point deadline) {
  // Conditions that no reply announces (a statement under way) are checked again every few ms.
  const auto soon = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(2));
  std::unique_lock lock(mu_);
  // The predicate also catches replies posted before the wait began; seen_ then moves up so the
  // next wait sleeps until a newer reply.
  arrived_.wait_until(lock, soon, [this] { return replies_ != seen_; });
  seen_ = replies_;
}

bool SessionDriver::settle(std::chrono::steady_clock::duration limit) {
  return settle_until([this] { return !session_->is_busy(); }, limit);
}

std::uint64_t SessionDriver::replies_posted() {
  std::lock_guard lock(mu_);
  return replies_;
}

bool SessionDriver::wait_posted(std::uint64_t count, std::chrono::steady_clock::duration limit) {
  std::unique_lock lock(mu_);
  // `count` is an absolute total of posted replies, usually replies_posted() plus the number
  // expected.
  return arrived_.wait_for(lock, limit, [&] { return replies_ >= count; });
}

void SessionDriver::connect(model::ConnectionSpec spec) {
  // The password and id are taken out first, because spec is moved into sync_connections.
  model::SecretText password = std::move(spec.password);
  const model::Uuid id = spec.id;
  session_->sync_connections({std::move(spec)});
  session_->remember_password(id, std::move(password));
  // Index 0 because the list now holds this spec alone.
  session_->select(0);
  session_->connect_selected();
}

std::string first_cell(const worker::ClientSession& session) {
  const auto& result = session.query_result();
  // A missing result, no rows, or an empty first row all fall back to the status text.
  if (!result || result->rows.empty() || result->rows[0].empty())
    return "(no result; status: " + session.status().text + ")";
  return result->rows[0][0].display();
}

namespace {

std::map<std::string, std::string> read_settings(const std::string& path) {
  std::map<std::string, std::string> settings;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    // Splits at the first '=', so a value may itself contain '='. Lines without one are skipped
    // and a later key overwrites an earlier one; a missing file gives an empty map.
    if (auto equals = line.find('='); equals != std::string::npos)
      settings[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return settings;
}

const char* kind_word(model::EngineKind kind) {
  // Any kind other than Mysql maps to "pg".
  return kind == model::EngineKind::Mysql ? "mysql" : "pg";
}

}  // namespace

Result<std::unique_ptr<PrivateServer>> PrivateServer::start(model::EngineKind kind) {
  char pattern[] = "/tmp/dbc-private-server.XXXXXX";
  if (::mkdtemp(pattern) == nullptr)
    return Error{"mkdtemp failed"};
  ::chmod(pattern, 0755);  // the PostgreSQL server runs as its own user
  auto server = std::unique_ptr<PrivateServer>(new PrivateServer);
  server->kind_ = kind;
  // The server lives in a per-kind subdirectory; the destructor cuts at the last '/' to rmdir the
  // temporary parent.
  server->dir_ = std::string(pattern) + "/" + kind_word(kind);
  if (Status started = server->control("start"); !started.ok())
    return std::move(started).take_error();
  std::map<std::string, std::string> settings = read_settings(server->dir_ + "/settings");
  // Missing keys read as empty strings; a port of 0 is treated as failure just below.
  server->port_ = model::parse_port_field(settings["PORT"], 0);
  server->user_ = settings["USER"];
  server->password_ = settings["PASSWORD"];
  server->admin_user_ = settings["ADMIN_USER"];
  server->admin_password_ = settings["ADMIN_PASSWORD"];
  server->database_ = settings["DATABASE"];
  if (server->port_ == 0)
    return Error{"the private server wrote no port to " + server->dir_ + "/settings"};
  return server;
}

PrivateServer::~PrivateServer() {
  (void)control("stop");
  ::rmdir(dir_.substr(0, dir_.rfind('/')).c_str());
}

Status PrivateServer::control(const char* command) {
  std::string line = std::string(DBC_PRIVATE_SERVER_SCRIPT) + " " + command + " " + kind_word(kind_) + " " + dir_;
  // A nonzero result is the raw status from std::system, which is reported as it stands.
  int status = std::system(line.c_str());
  if (status != 0)
    return Error{line + " failed with status " + std::to_string(status)};
  return {};
}

Status PrivateServer::kill() {
  return control("kill");
}

Status PrivateServer::restart() {
  return control("restart");
}

std::string PrivateServer::log_path() const {
  return dir_ + (kind_ == model::EngineKind::Mysql ? "/error.log" : "/server.log");
}

model::ConnectionSpec PrivateServer::test_spec(std::optional<std::uint16_t> port) const {
  model::ConnectionSpec spec = model::ConnectionSpec::create(std::string("Private ") + kind_word(kind_), kind_);
  spec.host = "127.0.0.1";
  spec.port = port.value_or(port_);
  spec.user = user_;
  spec.password = password_;
  spec.database = database_;
  return spec;
}

model::ConnectionSpec PrivateServer::admin_spec() const {
  model::ConnectionSpec spec = test_spec();
  spec.user = admin_user_;
  spec.password = admin_password_;
  if (kind_ == model::EngineKind::Postgres)
    spec.database = "postgres";
  return spec;
}

std::uint64_t test_seed() {
  std::uint64_t seed = env_count("DBC_TEST_SEED", 0);
  // A seed of 0 also reads as unset, so a random draw of 0 is drawn again; the seed is never 0.
  while (seed == 0) {
    std::uint8_t bytes[sizeof seed];
    model::fill_random(bytes);
    std::memcpy(&seed, bytes, sizeof seed);
  }
  std::printf("seed %llu (DBC_TEST_SEED=%llu reproduces)\n", static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(seed));
  return seed;
}

std::uint64_t env_count(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0')
    return fallback;
  // Base 10; text with no digits converts to 0.
  return std::strtoull(value, nullptr, 10);
}

}  // namespace dbc::faults
