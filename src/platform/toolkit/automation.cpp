/*
 * Serves test and automation clients over a per-process Unix socket, answering one JSON request
 * per line with one JSON reply per line. answer_automation_request parses a line and routes
 * "tree", "act", "status", "rows" and "wait_idle" to the target; AutomationEndpoint::open checks
 * the folder, clears stale sockets and listens. Impl accepts only peers of the same user, reads
 * each client into its own buffer, and answers in bounded turns so frames are not held back. A
 * wait_idle pauses that client until check_idle finds the target idle, and output that backs up
 * waits for the socket to become writable.
 */
#include "platform/toolkit/automation.h"

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/dispatch/payload_json.h"

namespace dbc::platform::toolkit {

using dispatch::append_json_string;
using dispatch::JsonValue;

namespace {

// --- replies

std::string_view role_name(AccessRole role) {
  // Stable lower-case names for the JSON replies; they are independent of the Qt roles used by the
  // accessibility bridge.
  switch (role) {
    case AccessRole::Application:
      return "application";
    case AccessRole::Window:
      return "window";
    case AccessRole::Group:
      return "group";
    case AccessRole::Toolbar:
      return "toolbar";
    case AccessRole::Button:
      return "button";
    case AccessRole::ToggleButton:
      return "toggle_button";
    case AccessRole::RadioButton:
      return "radio_button";
    case AccessRole::TabList:
      return "tab_list";
    case AccessRole::Tab:
      return "tab";
    case AccessRole::TabPanel:
      return "tab_panel";
    case AccessRole::Tree:
      return "tree";
    case AccessRole::TreeItem:
      return "tree_item";
    case AccessRole::List:
      return "list";
    case AccessRole::ListItem:
      return "list_item";
    case AccessRole::Table:
      return "table";
    case AccessRole::Row:
      return "row";
    case AccessRole::Cell:
      return "cell";
    case AccessRole::ColumnHeader:
      return "column_header";
    case AccessRole::TextInput:
      return "text_field";
    case AccessRole::TextEditor:
      return "text_editor";
    case AccessRole::Label:
      return "label";
    case AccessRole::Status:
      return "status";
    case AccessRole::Menu:
      return "menu";
    case AccessRole::MenuItem:
      return "menu_item";
    case AccessRole::Dialog:
      return "dialog";
    case AccessRole::Alert:
      return "alert";
    case AccessRole::Separator:
      return "separator";
    case AccessRole::Splitter:
      return "splitter";
  }
  return "unknown";
}

// The order here is the order in which a node's "states" array lists its flags.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 11> kStateNames = {{
    {access_state::kFocusable, "focusable"},
    {access_state::kFocused, "focused"},
    {access_state::kSelected, "selected"},
    {access_state::kDisabled, "disabled"},
    {access_state::kBusy, "busy"},
    {access_state::kModal, "modal"},
    {access_state::kMultiLine, "multi_line"},
    {access_state::kProtected, "protected"},
    {access_state::kChecked, "checked"},
    {access_state::kExpanded, "expanded"},
    {access_state::kCollapsed, "collapsed"},
}};

// "%.6g" keeps coordinates short: 12.5 prints as "12.5", 100 as "100".
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

void append_member(std::string& out, std::string_view name, std::string_view value) {
  out += ',';
  append_json_string(out, name);
  out += ':';
  append_json_string(out, value);
}

// Each node becomes one flat object whose first member is its depth, so every later member is
// written with a leading comma by append_member. The identity is written as 16 hex digits.
void append_node(std::string& out, const AccessNode& node, int depth) {
  char identity[24];
  std::snprintf(identity, sizeof identity, "0x%016" PRIx64, node.id);
  out += "{\"depth\":" + std::to_string(depth);
  append_member(out, "identity", identity);
  append_member(out, "role", role_name(node.role));
  if (!node.control_id.empty())
    append_member(out, "control", node.control_id);
  append_member(out, "name", node.name);
  if (!node.description.empty())
    append_member(out, "description", node.description);
  // A protected node never shows its text, whatever a widget put in it.
  if (!(node.states & access_state::kProtected)) {
    if (node.text && node.text->length() > 0)
      append_member(out, "value", QString::fromStdU16String(node.text->range(0, node.text->length())).toStdString());
    else if (!node.value.empty())
      append_member(out, "value", node.value);
  }
  if (node.states != 0) {
    out += ",\"states\":[";
    bool first = true;
    for (const auto& [bit, name] : kStateNames) {
      if (!(node.states & bit))
        continue;
      if (!first)
        out += ',';
      first = false;
      append_json_string(out, name);
    }
    out += ']';
  }
  if (node.live != LiveRegion::Off)
    append_member(out, "live", node.live == LiveRegion::Polite ? "polite" : "assertive");
  if (node.position_in_set)
    out += ",\"position\":" + std::to_string(node.position_in_set->first) +
           ",\"set_size\":" + std::to_string(node.position_in_set->second);
  if (!node.bounds.empty())
    out += ",\"bounds\":{\"x\":" + number(node.bounds.x0) + ",\"y\":" + number(node.bounds.y0) +
           ",\"width\":" + number(node.bounds.width()) + ",\"height\":" + number(node.bounds.height()) + "}";
  out += '}';
}

// Writes the tree in depth-first pre-order as one flat list, with depth marking nesting; `first`
// is shared across the recursion so that commas fall only between entries.
void append_nodes(std::string& out, const std::vector<AccessNode>& nodes, int depth, bool& first) {
  for (const AccessNode& node : nodes) {
    if (!first)
      out += ',';
    first = false;
    append_node(out, node, depth);
    append_nodes(out, node.children, depth + 1, first);
  }
}

std::string error_reply(std::string_view message) {
  std::string out = "{\"ok\":false,\"error\":";
  append_json_string(out, message);
  out += '}';
  return out;
}

// Depth-first pre-order search; the first match wins, so a parent is found before any of its
// children.
const AccessNode* find_node(const std::vector<AccessNode>& nodes, const auto& matches) {
  for (const AccessNode& node : nodes) {
    if (matches(node))
      return &node;
    if (const AccessNode* found = find_node(node.children, matches))
      return found;
  }
  return nullptr;
}

// A linear scan in which the first member with the name wins when a key is repeated.
const JsonValue* member(const JsonValue& object, std::string_view name) {
  for (const auto& [key, value] : object.members)
    if (key == name)
      return &value;
  return nullptr;
}

// The text member `name`, absent as none; a member of another type is an error.
Result<std::optional<std::string>> text_member(const JsonValue& object, std::string_view name) {
  const JsonValue* value = member(object, name);
  if (value == nullptr)
    return std::optional<std::string>();
  if (value->type != JsonValue::Type::String)
    return Error{"\"" + std::string(name) + "\" must be a string"};
  return std::optional<std::string>(value->string);
}

constexpr std::array<std::pair<std::string_view, SemanticKind>, 7> kKinds = {{
    {"activate", SemanticKind::Activate},
    {"secondary_activate", SemanticKind::SecondaryActivate},
    {"toggle", SemanticKind::Toggle},
    {"increment", SemanticKind::Increment},
    {"decrement", SemanticKind::Decrement},
    {"show_menu", SemanticKind::ShowMenu},
    {"set_value", SemanticKind::SetValue},
}};

// All three members are type-checked before any is used, so a mistyped "text" is reported even for
// kinds that ignore it. The kind defaults to "activate", and "text" is read only for set_value.
// The control is looked up in a freshly built tree, and a disabled control is refused before
// perform is tried.
std::string act(AutomationTarget& target, const JsonValue& request) {
  Result<std::optional<std::string>> id = text_member(request, "id");
  Result<std::optional<std::string>> kind_name = text_member(request, "kind");
  Result<std::optional<std::string>> text = text_member(request, "text");
  for (const auto* r : {&id, &kind_name, &text})
    if (!r->ok())
      return error_reply(r->error());
  if (!id->has_value())
    return error_reply("\"act\" needs an \"id\"");
  SemanticAction action;
  const std::string kind = kind_name->value_or("activate");
  const auto* known =
      std::find_if(kKinds.begin(), kKinds.end(), [&](const auto& k) { return k.first == kind; });
  if (known == kKinds.end())
    return error_reply("unknown kind \"" + kind + "\"");
  action.kind = known->second;
  if (action.kind == SemanticKind::SetValue) {
    if (!text->has_value())
      return error_reply("\"set_value\" needs a \"text\"");
    action.text = **text;
  }
  const std::string& control = **id;
  const std::vector<AccessNode> tree = target.tree();
  const AccessNode* node = find_node(tree, [&](const AccessNode& n) { return n.control_id == control; });
  if (node == nullptr)
    return error_reply("no control \"" + control + "\" in the tree");
  if (node->states & access_state::kDisabled)
    return error_reply("control \"" + control + "\" is disabled");
  if (!target.perform(control, action))
    return error_reply("control \"" + control + "\" did not take \"" + kind + "\"");
  return "{\"ok\":true}";
}

// The most rows one "rows" request returns.
constexpr std::size_t kMaxRowsPerRequest = 1000;

// Only the parser's Unsigned type is accepted, so negative and fractional numbers are refused, not
// rounded.
Result<std::size_t> whole_member(const JsonValue& object, std::string_view name, std::size_t absent) {
  const JsonValue* value = member(object, name);
  if (value == nullptr)
    return absent;
  if (value->type != JsonValue::Type::Unsigned)
    return Error{"\"" + std::string(name) + "\" must be a whole number"};
  return static_cast<std::size_t>(value->unsigned_integer);
}

void append_string_array(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0)
      out += ',';
    append_json_string(out, texts[i]);
  }
  out += ']';
}

std::string rows(AutomationTarget& target, const JsonValue& request) {
  Result<std::optional<std::string>> control = text_member(request, "id");
  if (!control.ok())
    return error_reply(control.error());
  if (!control->has_value())
    return error_reply("\"rows\" needs an \"id\"");
  // Defaults are rows from 0 and 100 of them; any count above kMaxRowsPerRequest is cut to 1000
  // before it reaches the target.
  Result<std::size_t> first = whole_member(request, "first", 0);
  Result<std::size_t> count = whole_member(request, "count", 100);
  if (!first.ok() || !count.ok())
    return error_reply(first.ok() ? count.error() : first.error());
  const std::optional<TableRows> table =
      target.table_rows(**control, *first, std::min(*count, kMaxRowsPerRequest));
  if (!table)
    return error_reply("control \"" + **control + "\" is no table");
  std::string out = "{\"ok\":true,\"total\":" + std::to_string(table->total) + ",\"columns\":";
  append_string_array(out, table->columns);
  out += ",\"rows\":[";
  for (std::size_t i = 0; i < table->rows.size(); ++i) {
    if (i > 0)
      out += ',';
    append_string_array(out, table->rows[i]);
  }
  out += "]}";
  return out;
}

std::string status(AutomationTarget& target) {
  const std::vector<AccessNode> nodes = target.tree();
  // The first Status node in pre-order supplies the status text; with none, the reply holds null.
  const AccessNode* node = find_node(nodes, [](const AccessNode& n) { return n.role == AccessRole::Status; });
  std::string out = "{\"ok\":true,\"status\":";
  if (node != nullptr)
    append_json_string(out, node->name);
  else
    out += "null";
  out += ",\"pending\":";
  out += target.pending_work() ? "true" : "false";
  out += '}';
  return out;
}

// Idle means no pending work and no frame due; wait_idle and answer_idle both use this test.
bool idle(const AutomationTarget& target) {
  return !target.pending_work() && !target.frame_due();
}

constexpr std::string_view kIdleReply = "{\"ok\":true,\"idle\":true}";

// --- the socket

int check_folder(const std::string& folder, std::string& problem) {
  // A missing folder is created with mode 0700, and EEXIST is tolerated in case another process
  // creates it first. lstat does not follow links, so a symbolic link to a folder fails the checks
  // below.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT && ::mkdir(folder.c_str(), 0700) != 0 &&
      errno != EEXIST) {
    problem = "cannot create " + folder + ": " + std::strerror(errno);
    return -1;
  }
  if (::lstat(folder.c_str(), &st) != 0) {
    problem = "cannot read " + folder + ": " + std::strerror(errno);
    return -1;
  }
  if (!S_ISDIR(st.st_mode)) {
    problem = folder + " is not a folder";
    return -1;
  }
  if (st.st_uid != ::geteuid()) {
    problem = folder + " belongs to another user";
    return -1;
  }
  // Any group or other permission bit refuses the folder: for mode 0755 the message reports
  // "0755".
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    problem = folder + " is open to other users (mode " + mode + ")";
    return -1;
  }
  return 0;
}

// Removes the sockets of processes that ended without closing theirs (a crash, a kill). A socket
// counts as stale only when its process is gone and nothing listens on it, so one that another
// instance has just bound and not yet put to listening is left alone.
void remove_stale_sockets(const std::string& folder) {
  // Only names of the exact form "automation-<pid>.sock" are candidates: %n records where the
  // match ended so that trailing text is rejected, and pid 0, pids too large for pid_t and this
  // process's own pid are skipped.
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return;
  while (const dirent* entry = ::readdir(dir)) {
    unsigned long pid = 0;
    int consumed = 0;
    if (std::sscanf(entry->d_name, "automation-%lu.sock%n", &pid, &consumed) != 1 ||
        entry->d_name[consumed] != '\0' || pid == 0 || pid > 0x7FFFFFFF ||
        static_cast<pid_t>(pid) == ::getpid())
      continue;
    // Success or any error but ESRCH (for example EPERM) means the process may still exist, so its
    // socket is kept.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
      continue;
    const std::string path = folder + "/" + entry->d_name;
    struct stat st {};
    sockaddr_un address{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || path.size() >= sizeof address.sun_path)
      continue;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0)
      continue;
    // Only a refused connection proves nothing is listening; any other outcome, including a
    // connection still in progress on this non-blocking probe, leaves the file in place.
    if (::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED)
      ::unlink(path.c_str());
    ::close(probe);
  }
  ::closedir(dir);
}

// One connected client: `in` holds bytes received but not yet answered, and `out` holds replies
// the socket has not taken yet. `serial` identifies the client in callbacks that may run after it
// was dropped.
struct Client {
  int fd = -1;
  std::unique_ptr<QSocketNotifier> reader;
  std::unique_ptr<QSocketNotifier> writer;
  std::string in;
  std::string out;
  std::uint64_t serial = 0;
  bool waiting = false;   // a wait_idle is answered once the target is idle
  bool ended = false;     // the peer sent all it will send
  bool deferred = false;  // requests wait for the window's next turn
};

// What one client gets answered before the window has its turn again, so a client pipelining
// requests never holds frames back.
constexpr int kAnswersPerTurn = 16;
// The time limit on one turn; together with kAnswersPerTurn, whichever runs out first ends the
// turn.
constexpr auto kTurnBudget = std::chrono::milliseconds(8);

// Best effort, for a peer about to be dropped: the reply goes out only if the socket takes it now.
void send_now(int fd, std::string line) {
  // The socket may take only part of the reply or none of it; nothing is retried.
  line += '\n';
  [[maybe_unused]] ssize_t n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

// Every error becomes an {"ok":false} reply rather than a dropped client. A wait_idle on a busy
// target returns an empty line with wait set, and the endpoint answers it later.
AutomationReply answer_automation_request(AutomationTarget& target, std::string_view request) {
  Result<JsonValue> parsed = dispatch::parse_json(request);
  if (!parsed.ok())
    return {error_reply("malformed JSON: " + parsed.error())};
  if (parsed->type != JsonValue::Type::Object)
    return {error_reply("a request is a JSON object")};
  Result<std::optional<std::string>> name = text_member(*parsed, "request");
  if (!name.ok())
    return {error_reply(name.error())};
  if (!name->has_value())
    return {error_reply("the object names no \"request\"")};
  const std::string& kind = **name;
  if (kind == "tree")
    return {"{\"ok\":true,\"nodes\":" + automation_tree_json(target.tree()) + "}"};
  if (kind == "act")
    return {act(target, *parsed)};
  if (kind == "status")
    return {status(target)};
  if (kind == "rows")
    return {rows(target, *parsed)};
  if (kind == "wait_idle")
    return idle(target) ? AutomationReply{std::string(kIdleReply)} : AutomationReply{{}, true};
  return {error_reply("unknown request \"" + kind + "\"")};
}

// automation_tree_json gives the bare array; the "tree" request wraps it in an
// {"ok":true,"nodes":...} object.
std::string automation_tree_json(const std::vector<AccessNode>& nodes) {
  std::string out = "[";
  bool first = true;
  append_nodes(out, nodes, 0, first);
  out += ']';
  return out;
}

// --- endpoint

struct AutomationEndpoint::Impl {
  // The target must outlive the endpoint, since only a reference to it is kept.
  Impl(AutomationTarget& t, AutomationLimits l) : target(t), limits(l) {}
  // Dropping with from_event false deletes the notifiers at once and leaves the vector alone,
  // which is destroyed with the Impl. The listener goes before its descriptor is closed, and the
  // socket file is unlinked only if listening had succeeded.
  ~Impl() {
    for (auto& client : clients)
      drop(*client, false);
    listener.reset();
    if (listen_fd >= 0) {
      ::close(listen_fd);
      ::unlink(path.c_str());
    }
  }

  // Accepts until accept4 fails, normally with EAGAIN on the non-blocking listener, so a single
  // notification takes every queued connection.
  void accept_clients() {
    for (;;) {
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0)
        return;
      struct ucred peer {};
      socklen_t size = sizeof peer;
      // Peers are checked by their kernel-reported uid, on top of the folder's 0700 mode.
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
        send_now(fd, error_reply("refused: the peer belongs to another user"));
        ::close(fd);
        continue;
      }
      if (clients.size() >= limits.max_clients) {
        send_now(fd, error_reply("refused: too many automation clients"));
        ::close(fd);
        continue;
      }
      auto client = std::make_unique<Client>();
      Client* c = client.get();
      c->fd = fd;
      c->serial = ++last_serial;
      c->reader = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
      c->writer = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
      // Writing is watched only while replies back up; flush turns it on after EAGAIN and off once
      // `out` is empty.
      c->writer->setEnabled(false);
      // The lambdas hold a raw Client pointer; using each notifier as the context ends the
      // connection when that notifier is deleted, which drop does before the Client is freed.
      QObject::connect(c->reader.get(), &QSocketNotifier::activated, c->reader.get(),
                       [this, c] { read(*c); });
      QObject::connect(c->writer.get(), &QSocketNotifier::activated, c->writer.get(),
                       [this, c] { flush(*c); });
      clients.push_back(std::move(client));
    }
  }

  // Each helper below returns false once it dropped the client, which must not be touched then.
  bool read(Client& c) {
    // One receive per notification, of up to 64 KiB, into a buffer on the stack; any more data
    // triggers the notifier again.
    char chunk[64 * 1024];
    const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
      return true;
    // End of stream and hard errors are handled the same way: the client is marked ended, but
    // complete lines already buffered are still answered.
    if (n <= 0) {
      c.ended = true;
      c.reader->setEnabled(false);
    } else {
      c.in.append(chunk, static_cast<std::size_t>(n));
    }
    return serve(c);
  }

  // Answers the complete lines received, in order; a pending wait_idle holds the ones after it.
  bool serve(Client& c) {
    const auto turn_start = std::chrono::steady_clock::now();
    int answered = 0;
    while (!c.waiting) {
      const std::size_t end = c.in.find('\n');
      const std::size_t length = end == std::string::npos ? c.in.size() : end;
      // Checked before a line is complete, so a peer that never sends a newline cannot grow `in`
      // beyond max_request.
      if (length > limits.max_request) {
        send_now(c.fd, error_reply("request longer than " + std::to_string(limits.max_request) + " bytes"));
        return drop(c, true);
      }
      if (end == std::string::npos)
        break;
      // Blank lines count towards the 16 answers as well; a turn that runs out defers the rest of
      // the buffer rather than reading more.
      if (answered == kAnswersPerTurn || std::chrono::steady_clock::now() - turn_start > kTurnBudget) {
        defer(c);
        return true;
      }
      ++answered;
      std::string line = c.in.substr(0, end);
      c.in.erase(0, end + 1);
      // A trailing carriage return is dropped, so CRLF line endings work too.
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos)
        continue;
      AutomationReply reply = answer_automation_request(target, line);
      if (reply.wait) {
        c.waiting = true;
        c.reader->setEnabled(false);  // the peer's later requests stay in its socket meanwhile
        break;
      }
      if (!queue(c, reply.line))
        return false;
    }
    // An ended client with nothing left to send and no wait pending has been fully served, and is
    // closed.
    if (c.ended && !c.waiting && c.out.empty())
      return drop(c, true);
    return true;
  }

  // The rest of the client's requests wait for the next turn of the event loop; its socket is not
  // read meanwhile, so what it sends stays with it.
  void defer(Client& c) {
    // The timer looks the client up by serial because it may have been dropped before the callback
    // runs. Using the listener as the timer's context object means the callback cannot run once
    // the Impl's destructor has reset the listener.
    c.deferred = true;
    c.reader->setEnabled(false);
    QTimer::singleShot(0, listener.get(), [this, serial = c.serial] {
      auto found = std::find_if(clients.begin(), clients.end(),
                                [serial](const std::unique_ptr<Client>& p) { return p->serial == serial; });
      if (found == clients.end())
        return;
      Client& client = **found;
      client.deferred = false;
      // Reading resumes only if this turn finished the buffer and left the client neither deferred
      // again, nor waiting, nor ended.
      if (serve(client) && !client.deferred && !client.waiting && !client.ended)
        client.reader->setEnabled(true);
    });
  }

  bool queue(Client& c, std::string_view line) {
    // Exceeding max_output drops the client instead of buffering without limit.
    if (c.out.size() + line.size() + 1 > limits.max_output)
      return drop(c, true);  // it does not read what it asked for
    c.out += line;
    c.out += '\n';
    return flush(c);
  }

  // Partial sends are erased from the front of `out`; EAGAIN arms the write notifier, which calls
  // flush again when the socket can take more.
  bool flush(Client& c) {
    while (!c.out.empty()) {
      const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        c.writer->setEnabled(true);
        return true;
      }
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return drop(c, true);
      c.out.erase(0, static_cast<std::size_t>(n));
    }
    c.writer->setEnabled(false);
    // An ended client is closed only once its last reply has gone out, unless it still waits for
    // idle.
    if (c.ended && !c.waiting)
      return drop(c, true);
    return true;
  }

  // Waiting clients are answered only from here, through check_idle. Each gets the idle reply,
  // then its buffered requests are served again, which may start another wait.
  void answer_idle() {
    if (!idle(target))
      return;
    // Answering may drop clients; walk a snapshot.
    std::vector<Client*> waiting;
    for (auto& client : clients)
      if (client->waiting)
        waiting.push_back(client.get());
    for (Client* c : waiting) {
      c->waiting = false;
      // A false return means queue dropped the client, so the pointer must not be used again.
      if (!queue(*c, kIdleReply))
        continue;
      if (!c->ended && !c->deferred)
        c->reader->setEnabled(true);
      serve(*c);
    }
  }

  // `from_event` is set when a notifier of the client may be on the call stack: its deletion then
  // waits for the event loop.
  bool drop(Client& c, bool from_event) {
    // Always returns false, so callers can return its result to report that the client is gone.
    for (std::unique_ptr<QSocketNotifier>* notifier : {&c.reader, &c.writer}) {
      (*notifier)->setEnabled(false);
      if (from_event)
        notifier->release()->deleteLater();
      else
        notifier->reset();
    }
    ::close(c.fd);
    // With from_event false, which comes only from the destructor, the client stays in the vector,
    // which is destroyed along with the Impl.
    if (from_event)
      std::erase_if(clients, [&](const std::unique_ptr<Client>& p) { return p.get() == &c; });
    return false;
  }

  AutomationTarget& target;
  AutomationLimits limits;
  std::string path;
  int listen_fd = -1;
  std::unique_ptr<QSocketNotifier> listener;
  std::uint64_t last_serial = 0;
  std::vector<std::unique_ptr<Client>> clients;
};

// The folder must be absolute; a missing or relative XDG_RUNTIME_DIR is an error rather than a
// fallback to some other folder.
Result<std::string> AutomationEndpoint::default_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime != '/')
    return Error{"XDG_RUNTIME_DIR is not set to an absolute folder"};
  return std::string(runtime) + "/db-client";
}

Result<std::unique_ptr<AutomationEndpoint>> AutomationEndpoint::open(AutomationTarget& target,
                                                                     const std::string& folder,
                                                                     AutomationLimits limits) {
  std::string problem;
  if (check_folder(folder, problem) != 0)
    return Error{problem};
  // Stale sockets are cleared only after the folder passes check_folder.
  remove_stale_sockets(folder);
  auto impl = std::make_unique<Impl>(target, limits);
  // The process id makes the name unique among running instances and lets remove_stale_sockets
  // tell whether its owner is alive.
  impl->path = folder + "/automation-" + std::to_string(::getpid()) + ".sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for the terminating zero, hence >= rather than >.
  if (impl->path.size() >= sizeof address.sun_path)
    return Error{"the socket path " + impl->path + " is too long"};
  std::memcpy(address.sun_path, impl->path.c_str(), impl->path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return Error{std::string("cannot create a socket: ") + std::strerror(errno)};
  ::unlink(impl->path.c_str());  // left by an earlier process with our pid
  // chmod to 0600 follows bind, so the file is only reachable inside the 0700 folder until then; a
  // failure in any of the three steps closes the socket and removes the file.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(impl->path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    const std::string error = std::strerror(errno);
    ::close(fd);
    ::unlink(impl->path.c_str());
    return Error{"cannot listen at " + impl->path + ": " + error};
  }
  impl->listen_fd = fd;
  impl->listener = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  // The raw pointer stays valid because the listener, and with it this connection, is owned by the
  // same Impl.
  Impl* raw = impl.get();
  QObject::connect(impl->listener.get(), &QSocketNotifier::activated, impl->listener.get(),
                   [raw] { raw->accept_clients(); });
  return std::unique_ptr<AutomationEndpoint>(new AutomationEndpoint(std::move(impl)));
}

AutomationEndpoint::AutomationEndpoint(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AutomationEndpoint::~AutomationEndpoint() = default;

const std::string& AutomationEndpoint::path() const {
  return impl_->path;
}
std::size_t AutomationEndpoint::client_count() const {
  return impl_->clients.size();
}
// Nothing else answers a pending wait_idle, so the owner must call this whenever pending work or a
// due frame may have cleared.
void AutomationEndpoint::check_idle() {
  impl_->answer_idle();
}

}  // namespace dbc::platform::toolkit
