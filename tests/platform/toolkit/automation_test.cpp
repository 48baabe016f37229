// The automation endpoint in-process: a small root widget on a stage, real Unix-socket clients, and
// the Qt event loop pumped by the test while it waits for replies.
#include "platform/toolkit/automation.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <QTimer>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/dispatch/payload_json.h"
#include "platform/toolkit/frame.h"
#include "platform/toolkit/painter.h"

namespace dbc::platform::toolkit {
namespace {

using dispatch::JsonValue;
using namespace std::chrono_literals;

const std::string kTableId = std::string("db.table:public") + '\0' + "a.b:c";

// A root with a few controls of each kind; remembers the actions it was handed.
class TestRoot : public Widget {
 public:
  std::string_view type_name() const override { return "TestRoot"; }
  void draw(Painter&, FrameContext&) override {}

  // The tree is rebuilt on every call, and each call bumps `trees`. Its fixed shape is the root,
  // then Run, then Group (holding Field, Password and the list item), then Declines and Status.
  // Walked depth first, that gives the eight nodes the tree test expects, in that order.
  std::optional<AccessNode> accessibility() const override {
    ++trees;
    AccessNode root = node(AccessRole::Application, "Test window", "", "test.root");
    // The tab, the quotes and the invalid byte make the endpoint escape the text as JSON and
    // replace the bad byte rather than pass it through.
    root.description = "Tab\there, \"quoted\", bad \xff byte";
    // Only the root gets bounds; the tree test checks that the Run node's reply has no "bounds"
    // member at all.
    root.bounds = Rect::from_size(0, 0, 640, 480);
    AccessNode run = node(AccessRole::Button, "Run", "db.demo.run");
    // Run starts disabled; the act test clears `run_disabled` before acting on it and sets it
    // again to check the refusal.
    run.states = access_state::kFocusable | (run_disabled ? access_state::kDisabled : 0);
    AccessNode field = node(AccessRole::TextInput, "Field", "db.demo.field");
    field.value = field_text;
    field.states = access_state::kFocusable;
    // A careless widget that left text in a protected node: the reply must not carry it.
    AccessNode secret = node(AccessRole::TextInput, "Password", "db.demo.password");
    secret.value = "hunter2";
    secret.states = access_state::kFocusable | access_state::kProtected;
    // The list item's control id is kTableId, NUL included, while its name is only the text after
    // the NUL.
    AccessNode item = node(AccessRole::ListItem, "a.b:c", kTableId);
    // This pair shows up in the reply as "position" 2 and "set_size" 3.
    item.position_in_set = std::pair{2, 3};
    AccessNode declines = node(AccessRole::Button, "Declines", "db.demo.declines");
    // Status has no control id, only an identity, so its reply shows no control. The status
    // request reports this node's name, "Ready".
    AccessNode status = node(AccessRole::Status, "Ready", "", "db.demo.status");
    status.live = LiveRegion::Polite;
    AccessNode group = node(AccessRole::Group, "Group", "", "db.demo.group");
    // The order given to with_children is the order in which children appear in the depth-first
    // list.
    group.with_children({field, secret, item});
    root.with_children({run, group, declines, status});
    return root;
  }

  // The identity hashes the control id when there is one and falls back to `identity` otherwise.
  // Nodes built with an empty control id carry no "control" in the reply.
  static AccessNode node(AccessRole role, std::string name, const std::string& control,
                         const std::string& identity = {}) {
    AccessNode n;
    n.id = node_identity(control.empty() ? identity : control);
    n.role = role;
    n.control_id = control;
    n.name = std::move(name);
    return n;
  }

  // Only "db.demo.declines" refuses, and it returns before anything is recorded. So `performed`
  // stays empty both for requests the endpoint rejects itself and for this refusal.
  bool perform_semantic_action(std::string_view id, const SemanticAction& action, FrameContext&) override {
    if (id == "db.demo.declines")
      return false;
    performed.push_back({std::string(id), action});
    // Storing the text makes the next tree show the new value, which the act test checks at its
    // end.
    if (action.kind == SemanticKind::SetValue && id == "db.demo.field")
      field_text = action.text;
    return true;
  }
  // `pending` feeds the "pending" flag of the status reply and holds back wait_idle replies.
  bool has_pending_work() const override { return pending; }
  // "db.demo.rows": the rows "r0" … "r4", two columns each.
  std::optional<TableRows> table_rows(std::string_view id, std::size_t first, std::size_t count) const override {
    if (id != "db.demo.rows")
      return std::nullopt;
    // There are five rows and two columns. The loop stops at the total or after `count` rows,
    // whichever comes first. For example, first=3 and count=10 gives r3 and r4, while first=9
    // gives no rows because 9 is not below 5.
    TableRows table{5, {"name", "n"}, {}};
    for (std::size_t i = first; i < table.total && i - first < count; ++i)
      table.rows.push_back({"r" + std::to_string(i), std::to_string(i)});
    return table;
  }

  struct Performed {
    std::string id;
    SemanticAction action;
  };
  std::vector<Performed> performed;
  std::string field_text = "first";
  bool pending = false;
  bool run_disabled = true;
  // It is mutable because accessibility() is const yet must count its calls for the pipelining
  // test.
  mutable int trees = 0;
};

// Adapts a Stage holding a TestRoot to the target interface the endpoint queries. Tests set
// `frame_due_` directly to pretend a frame is still unpainted.
class StageTarget : public AutomationTarget {
 public:
  // The stage takes ownership of the root; `root_` keeps a raw pointer to it, which stays valid
  // for as long as `stage_` lives.
  StageTarget() : stage_(LaunchDescriptor{}, nullptr, Theme::light()) {
    auto root = std::make_unique<TestRoot>();
    root_ = root.get();
    stage_.set_root(std::move(root));
  }
  std::vector<AccessNode> tree() override { return stage_.access_tree(); }
  bool perform(std::string_view id, const SemanticAction& action) override {
    return stage_.perform(id, action, 1);
  }
  bool pending_work() const override { return stage_.has_pending_work(); }
  bool frame_due() const override { return frame_due_; }
  std::optional<TableRows> table_rows(std::string_view id, std::size_t first, std::size_t count) override {
    return stage_.table_rows(id, first, count);
  }

  TestRoot& root() { return *root_; }
  // Public so a test can hold off idleness after pending work is gone.
  bool frame_due_ = false;

 private:
  Stage stage_;
  TestRoot* root_;
};

// Pumps the event loop until `done` holds; false after a generous safety limit.
template <class F>
bool pump_until(F done) {
  // The deadline only guards against a hang. Every wait loop in these tests goes through here, so
  // a stuck endpoint fails the check instead of blocking the run.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    // The endpoint runs on this thread, so it accepts, reads and replies only while events are
    // processed here, for up to 10 ms per turn.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// A client socket that never blocks the test. Replies are buffered until a newline arrives, and
// the endpoint is given event-loop turns whenever the client waits.
class Peer {
 public:
  explicit Peer(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path was zeroed by the value-initialisation and strncpy writes at most one byte short of
    // its size, so the path always stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // A Unix stream connect completes as soon as the endpoint is listening, before it accepts. The
    // accept happens only once events are pumped, which is why tests wait on client_count().
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Peer() { ::close(fd_); }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  void send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // Non-blocking, pumping between tries: the endpoint reads on this thread.
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0)
        sent += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EAGAIN)
        return;
      else
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
  }
  // The next reply line, pumping events meanwhile; none when the endpoint hung up first.
  std::optional<std::string> line() {
    // The result stays empty when the endpoint closes first or the deadline passes. A partial line
    // left at hang-up is dropped.
    std::optional<std::string> result;
    pump_until([&] {
      // A complete buffered line is handed out first, so several replies that arrived in one chunk
      // come back one per call, in order.
      if (std::size_t end = buffer_.find('\n'); end != std::string::npos) {
        result = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return true;
      }
      return !receive();
    });
    return result;
  }
  // Whether a reply has arrived, without waiting for one.
  bool has_data() {
    pollfd p{fd_, POLLIN, 0};
    // A zero timeout makes poll only check for readable data; bytes already buffered count as data
    // too.
    return !buffer_.empty() || ::poll(&p, 1, 0) > 0;
  }
  // Bytes sent that the endpoint has not read yet.
  int unread_by_endpoint() const {
    int queued = 0;
    // SIOCOUTQ reports the bytes still queued on this socket; the call returns -1 when the ioctl
    // fails.
    return ::ioctl(fd_, SIOCOUTQ, &queued) == 0 ? queued : -1;
  }
  // Adds the newline that ends a request, then waits for the one reply line.
  std::optional<std::string> ask(const std::string& request) {
    send(request + "\n");
    return line();
  }

 private:
  // False once the endpoint closed the connection.
  bool receive() {
    // A 64 KiB chunk is read per call, appended to whatever is already buffered.
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0)
      buffer_.append(chunk, static_cast<std::size_t>(n));
    // Zero means the endpoint closed the connection. EAGAIN only means nothing has arrived yet,
    // and any other error also counts as closed.
    return n > 0 || (n < 0 && errno == EAGAIN);
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

// Records a test failure when there is no line or it is not JSON, and then returns an empty value,
// so later lookups find nothing.
JsonValue parse(const std::optional<std::string>& line) {
  EXPECT_TRUE(line.has_value());
  Result<JsonValue> v = dispatch::parse_json(line.value_or("null"));
  EXPECT_TRUE(v.ok()) << *line;
  return v.ok() ? *v : JsonValue{};
}

// A linear scan over the members that returns the first member with that name.
const JsonValue* get(const JsonValue& object, std::string_view name) {
  for (const auto& [key, value] : object.members)
    if (key == name)
      return &value;
  return nullptr;
}

// "<absent>" stands for both a missing member and a non-string one, and the expected tables use it
// that way.
std::string text(const JsonValue& object, std::string_view name) {
  const JsonValue* v = get(object, name);
  return v != nullptr && v->type == JsonValue::Type::String ? v->string : "<absent>";
}

// Only a boolean true counts as success; a missing or non-boolean "ok" is failure.
bool ok(const JsonValue& reply) {
  const JsonValue* v = get(reply, "ok");
  return v != nullptr && v->type == JsonValue::Type::Bool && v->boolean;
}

class AutomationTest : public ::testing::Test {
 protected:
  // Each test gets a fresh runtime folder. The endpoint's own folder beneath it is left uncreated,
  // so open() must create it, except in the test that makes it beforehand.
  void SetUp() override {
    char pattern[] = "/tmp/automation-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    runtime_ = pattern;
    folder_ = runtime_ + "/db-client";
  }
  void TearDown() override {
    // The endpoint goes first, so it removes its socket before the folder is deleted.
    endpoint_.reset();
    ASSERT_EQ(std::system(("rm -rf " + runtime_).c_str()), 0);
  }
  // Default limits unless a test narrows one; a failed open ends the test at the assertion.
  void open(AutomationLimits limits = {}) {
    Result<std::unique_ptr<AutomationEndpoint>> endpoint = AutomationEndpoint::open(target_, folder_, limits);
    ASSERT_TRUE(endpoint.ok()) << endpoint.error();
    endpoint_ = std::move(endpoint).value();
  }

  std::string runtime_;
  std::string folder_;
  StageTarget target_;
  std::unique_ptr<AutomationEndpoint> endpoint_;
};

TEST_F(AutomationTest, TreeListsEveryNodeDepthFirstWithItsParts) {
  open();
  Peer peer(endpoint_->path());
  ASSERT_TRUE(peer.connected());
  const JsonValue reply = parse(peer.ask(R"({"request":"tree"})"));
  ASSERT_TRUE(ok(reply));
  const JsonValue* nodes = get(reply, "nodes");
  ASSERT_NE(nodes, nullptr);
  // One entry for every node: the reply is the whole tree flattened, not nested.
  ASSERT_EQ(nodes->items.size(), 8u);

  struct Expected {
    std::uint64_t depth;
    std::string role, name, control, value;
  };
  const Expected expected[] = {
      {0, "application", "Test window", "<absent>", "<absent>"},
      {1, "button", "Run", "db.demo.run", "<absent>"},
      {1, "group", "Group", "<absent>", "<absent>"},
      {2, "text_field", "Field", "db.demo.field", "first"},
      {2, "text_field", "Password", "db.demo.password", "<absent>"},
      {2, "list_item", "a.b:c", kTableId, "<absent>"},
      {1, "button", "Declines", "db.demo.declines", "<absent>"},
      {1, "status", "Ready", "<absent>", "<absent>"},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const JsonValue& node = nodes->items[i];
    SCOPED_TRACE(i);
    // Depth counts from 0 at the root, so the group's children sit at depth 2.
    EXPECT_EQ(get(node, "depth")->unsigned_integer, expected[i].depth);
    EXPECT_EQ(text(node, "role"), expected[i].role);
    EXPECT_EQ(text(node, "name"), expected[i].name);
    EXPECT_EQ(text(node, "control"), expected[i].control);
    EXPECT_EQ(text(node, "value"), expected[i].value);
  }
  const JsonValue& root = nodes->items[0];
  // The tab and quotes must survive the round trip, and the invalid byte must come back replaced.
  EXPECT_EQ(text(root, "description"), "Tab\there, \"quoted\", bad \xef\xbf\xbd byte");
  const JsonValue* bounds = get(root, "bounds");
  ASSERT_NE(bounds, nullptr);
  EXPECT_EQ(get(*bounds, "width")->unsigned_integer, 640u);
  EXPECT_EQ(get(*bounds, "height")->unsigned_integer, 480u);
  EXPECT_EQ(get(nodes->items[1], "bounds"), nullptr);

  // Identities are printed as "0x" followed by 16 hex digits. With the NUL that is 19 bytes, which
  // fits the 24-byte buffer.
  char run_identity[24];
  std::snprintf(run_identity, sizeof run_identity, "0x%016llx",
                static_cast<unsigned long long>(node_identity("db.demo.run")));
  EXPECT_EQ(text(nodes->items[1], "identity"), run_identity);
  std::vector<std::string> states;
  for (const JsonValue& s : get(nodes->items[1], "states")->items)
    states.push_back(s.string);
  // States are listed in this order: focusable before disabled.
  EXPECT_EQ(states, (std::vector<std::string>{"focusable", "disabled"}));
  // The protected flag is reported, while the node's value is left out, as the expected table
  // shows.
  EXPECT_EQ(get(nodes->items[4], "states")->items.back().string, "protected");
  EXPECT_EQ(get(nodes->items[5], "position")->unsigned_integer, 2u);
  EXPECT_EQ(get(nodes->items[5], "set_size")->unsigned_integer, 3u);
  EXPECT_EQ(text(nodes->items[7], "live"), "polite");
  // "live" appears only for nodes that set a live region.
  EXPECT_EQ(get(nodes->items[3], "live"), nullptr);
}

// The tree, status and act replies all pass through different reply paths; none of them may
// contain the protected node's stored text.
TEST_F(AutomationTest, PasswordNeverLeavesInAnyReply) {
  open();
  Peer peer(endpoint_->path());
  for (const char* request : {R"({"request":"tree"})", R"({"request":"status"})",
                              R"({"request":"act","id":"db.demo.password","kind":"activate"})"}) {
    std::optional<std::string> reply = peer.ask(request);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->find("hunter2"), std::string::npos) << *reply;
  }
}

TEST_F(AutomationTest, ActsAndRefusesBadRequestsWithAnError) {
  open();
  Peer peer(endpoint_->path());
  target_.root().run_disabled = false;
  struct Performs {
    std::string request;
    std::string id;
    SemanticKind kind;
    std::string text;
  };
  const Performs performs[] = {
      {R"({"request":"act","id":"db.demo.run","kind":"activate"})", "db.demo.run", SemanticKind::Activate,
       ""},
      {R"({"request":"act","id":"db.demo.run"})", "db.demo.run", SemanticKind::Activate, ""},
      {R"({"request":"act","id":"db.demo.run","kind":"secondary_activate"})", "db.demo.run",
       SemanticKind::SecondaryActivate, ""},
      {R"({"request":"act","id":"db.demo.run","kind":"toggle"})", "db.demo.run", SemanticKind::Toggle, ""},
      {R"({"request":"act","id":"db.demo.run","kind":"increment"})", "db.demo.run", SemanticKind::Increment,
       ""},
      {R"({"request":"act","id":"db.demo.run","kind":"decrement"})", "db.demo.run", SemanticKind::Decrement,
       ""},
      {R"({"request":"act","id":"db.demo.run","kind":"show_menu"})", "db.demo.run", SemanticKind::ShowMenu,
       ""},
      {R"({"request":"act","id":"db.demo.field","kind":"set_value","text":"line\none ✓"})", "db.demo.field",
       SemanticKind::SetValue, "line\none ✓"},
      {R"({"request":"act","id":"db.table:public\u0000a.b:c"})", kTableId, SemanticKind::Activate, ""},
  };
  for (const Performs& c : performs) {
    SCOPED_TRACE(c.request);
    target_.root().performed.clear();
    // A successful act replies with exactly this compact object.
    EXPECT_EQ(peer.ask(c.request), R"({"ok":true})");
    ASSERT_EQ(target_.root().performed.size(), 1u);
    EXPECT_EQ(target_.root().performed[0].id, c.id);
    EXPECT_EQ(target_.root().performed[0].action.kind, c.kind);
    EXPECT_EQ(target_.root().performed[0].action.text, c.text);
  }

  struct Refused {
    std::string request;
    std::string error;  // the start of the error text
  };
  // Only the start of each error is compared. The three "malformed JSON" cases are an unclosed
  // object, an invalid byte inside a string, and a second object after the first.
  const Refused refused[] = {
      {R"({"request":"act","id":"db.nowhere"})", "no control \"db.nowhere\" in the tree"},
      {R"({"request":"act","id":"db.table:public"})", "no control \"db.table:public\" in the tree"},
      {R"({"request":"act","id":"db.demo.declines"})",
       "control \"db.demo.declines\" did not take \"activate\""},
      {R"({"request":"act","id":"db.demo.run","kind":"press"})", "unknown kind \"press\""},
      {R"({"request":"act","id":"db.demo.field","kind":"set_value"})", "\"set_value\" needs a \"text\""},
      {R"({"request":"act","id":7})", "\"id\" must be a string"},
      {R"({"request":"act"})", "\"act\" needs an \"id\""},
      {R"({"request":"fly"})", "unknown request \"fly\""},
      {R"({"id":"db.demo.run"})", "the object names no \"request\""},
      {R"(["tree"])", "a request is a JSON object"},
      {R"({"request":"tree")", "malformed JSON: "},
      {"{\"request\":\"tree\xff\"}", "malformed JSON: "},
      {R"({"request":"tree"} {"request":"tree"})", "malformed JSON: "},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.request);
    target_.root().performed.clear();
    const JsonValue reply = parse(peer.ask(c.request));
    EXPECT_FALSE(ok(reply));
    EXPECT_EQ(text(reply, "error").substr(0, c.error.size()), c.error);
    // Every rejected request, and even Declines, leaves `performed` empty, so none of them can
    // have been recorded.
    EXPECT_TRUE(target_.root().performed.empty());
  }
  // A disabled control refuses, saying so, and is not handed the action.
  target_.root().run_disabled = true;
  // The endpoint refuses a disabled control from its tree states alone, without ever calling
  // perform.
  target_.root().performed.clear();
  const JsonValue disabled = parse(peer.ask(R"({"request":"act","id":"db.demo.run"})"));
  EXPECT_EQ(text(disabled, "error"), "control \"db.demo.run\" is disabled");
  EXPECT_TRUE(target_.root().performed.empty());

  // The set value shows in the next tree, and the connection survived every bad request.
  EXPECT_NE(peer.ask(R"({"request":"tree"})")->find(R"("value":"line\none ✓")"), std::string::npos);
  // The same connection answered every bad request, so none of them closed it.
  EXPECT_EQ(endpoint_->client_count(), 1u);
}

// "first" defaults to 0, and without "count" every remaining row is read. A control whose
// table_rows gives nothing is "no table". Replies are compared byte for byte, so member order
// matters.
TEST_F(AutomationTest, RowsOfATableAreReadByPosition) {
  open();
  Peer peer(endpoint_->path());
  const std::pair<std::string, std::string> answers[] = {
      {R"({"request":"rows","id":"db.demo.rows","first":3,"count":10})",
       R"({"ok":true,"total":5,"columns":["name","n"],"rows":[["r3","3"],["r4","4"]]})"},
      {R"({"request":"rows","id":"db.demo.rows","count":1})",
       R"({"ok":true,"total":5,"columns":["name","n"],"rows":[["r0","0"]]})"},
      {R"({"request":"rows","id":"db.demo.rows","first":9})", R"({"ok":true,"total":5,"columns":["name","n"],"rows":[]})"},
      {R"({"request":"rows","id":"db.demo.run"})", R"({"ok":false,"error":"control \"db.demo.run\" is no table"})"},
      {R"({"request":"rows","id":"db.demo.rows","first":-1})",
       R"({"ok":false,"error":"\"first\" must be a whole number"})"},
      {R"({"request":"rows"})", R"({"ok":false,"error":"\"rows\" needs an \"id\""})"},
  };
  for (const auto& [request, reply] : answers)
    EXPECT_EQ(peer.ask(request), reply) << request;
}

TEST_F(AutomationTest, StatusAndWaitIdleFollowPendingWorkAndFrames) {
  open();
  Peer peer(endpoint_->path());
  target_.root().pending = true;
  JsonValue status = parse(peer.ask(R"({"request":"status"})"));
  // The status reply carries the name of the Status-role node.
  EXPECT_EQ(text(status, "status"), "Ready");
  EXPECT_TRUE(get(status, "pending")->boolean);

  // The wait holds the requests sent after it until the window is idle.
  peer.send("{\"request\":\"wait_idle\"}\n{\"request\":\"status\"}\n");
  // The endpoint must first have read both requests; otherwise the checks below would pass merely
  // because nothing had been read.
  ASSERT_TRUE(pump_until([&] { return peer.unread_by_endpoint() == 0; }));
  endpoint_->check_idle();
  EXPECT_FALSE(peer.has_data());

  target_.root().pending = false;
  // With no pending work but a frame still due, the window does not count as idle yet.
  target_.frame_due_ = true;  // the frame showing the result is not painted yet
  endpoint_->check_idle();
  EXPECT_FALSE(peer.has_data());

  target_.frame_due_ = false;
  // Only now is the window idle: the wait's reply comes first, then the held status reply, in
  // order.
  endpoint_->check_idle();
  EXPECT_EQ(peer.line(), R"({"ok":true,"idle":true})");
  status = parse(peer.line());
  EXPECT_FALSE(get(status, "pending")->boolean);
  // Idle already: answered at once.
  EXPECT_EQ(peer.ask(R"({"request":"wait_idle"})"), R"({"ok":true,"idle":true})");
}

// One client's oversized request must not disturb another client connected beforehand.
TEST_F(AutomationTest, HugeRequestGetsAnErrorAndIsDroppedWhileOthersAreServed) {
  AutomationLimits limits;
  // The first case, 5000 spaces, has no newline at all, so the endpoint must refuse before any
  // line ends. The second is a full line over the limit.
  limits.max_request = 4096;
  open(limits);
  Peer other(endpoint_->path());
  ASSERT_TRUE(other.ask(R"({"request":"status"})").has_value());

  for (const std::string& request :
       {std::string(5000, ' '), "{\"request\":\"" + std::string(5000, 'x') + "\"}\n"}) {
    Peer huge(endpoint_->path());
    huge.send(request);
    const JsonValue reply = parse(huge.line());
    EXPECT_EQ(text(reply, "error"), "request longer than 4096 bytes");
    // After the error the endpoint hangs up, so no further line arrives.
    EXPECT_FALSE(huge.line().has_value());  // hung up
  }
  // A line of exactly the limit is still read.
  std::string padded = R"({"request":"status"})";
  // The limit counts the bytes before the newline: 4096 here, with ask() adding the newline.
  padded += std::string(4096 - padded.size(), ' ');
  EXPECT_TRUE(ok(parse(other.ask(padded))));
  EXPECT_EQ(endpoint_->client_count(), 1u);
}

// Requests sent in one go are answered a few at a time, with the event loop (and so the window's
// frames) running between the batches, and all in order.
TEST_F(AutomationTest, PipelinedRequestsLeaveTheEventLoopItsTurns) {
  open();
  Peer peer(endpoint_->path());
  ASSERT_TRUE(peer.connected());
  // The most trees built between two turns of the event loop.
  int most_per_turn = 0;
  int trees_before = target_.root().trees;
  // A zero-interval timer fires once per event-loop turn, so each firing measures how many trees
  // were built since the last turn.
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    most_per_turn = std::max(most_per_turn, target_.root().trees - trees_before);
    trees_before = target_.root().trees;
  });
  ticker.start(0);
  constexpr int kRequests = 200;
  std::string burst;
  for (int i = 0; i < kRequests; ++i)
    burst += R"({"request":"tree"})" "\n";
  peer.send(burst + R"({"request":"status"})" "\n");
  for (int i = 0; i < kRequests; ++i)
    ASSERT_TRUE(peer.line().has_value()) << "reply " << i;
  // The 201st line is the status reply, which proves the replies kept the order of the requests.
  EXPECT_TRUE(ok(parse(peer.line()))) << "the last request is answered last";
  // At least one tree between ticks shows the requests were served while the timer ran. At most 50
  // (200 / 4) shows they were split across turns.
  EXPECT_GT(most_per_turn, 0);
  EXPECT_LE(most_per_turn, kRequests / 4) << "the requests were answered without the event loop's turns";
}

TEST_F(AutomationTest, ClientThatNeverReadsIsDroppedAndOthersAreServed) {
  AutomationLimits limits;
  limits.max_output = 64 * 1024;
  open(limits);
  Peer stuck(endpoint_->path());
  Peer reader(endpoint_->path());
  // Both clients are accepted first, so a count of 1 later can only mean the stuck client was
  // dropped.
  ASSERT_TRUE(pump_until([&] { return endpoint_->client_count() == 2; }));
  std::string requests;
  for (int i = 0; i < 3000; ++i)
    requests += "{\"request\":\"tree\"}\n";
  // send() pumps between tries, letting the endpoint read requests while the replies pile up past
  // the 64 KiB output limit. Once the endpoint hangs up, send() returns early.
  stuck.send(requests);
  ASSERT_TRUE(pump_until([&] { return endpoint_->client_count() == 1; }));
  EXPECT_TRUE(ok(parse(reader.ask(R"({"request":"tree"})"))));
}

TEST_F(AutomationTest, ClientsBeyondTheLimitAreRefused) {
  AutomationLimits limits;
  limits.max_clients = 2;
  open(limits);
  Peer a(endpoint_->path()), b(endpoint_->path());
  ASSERT_TRUE(pump_until([&] { return endpoint_->client_count() == 2; }));
  Peer c(endpoint_->path());
  // The third client is still accepted, but only to be told why, and is then disconnected.
  EXPECT_EQ(text(parse(c.line()), "error"), "refused: too many automation clients");
  EXPECT_FALSE(c.line().has_value());
  EXPECT_TRUE(ok(parse(a.ask(R"({"request":"status"})"))));
}

TEST_F(AutomationTest, SocketIsPrivateAndRemovedAtTheEnd) {
  open();
  struct stat st {};
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  // open() created the folder with owner-only access.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  const std::string path = endpoint_->path();
  // The socket is named after the process id, which is what the stale-socket cleanup goes by.
  EXPECT_EQ(path, folder_ + "/automation-" + std::to_string(::getpid()) + ".sock");
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  endpoint_.reset();
  // Destroying the endpoint removes its socket file.
  EXPECT_NE(::stat(path.c_str(), &st), 0);
}

TEST_F(AutomationTest, SocketsLeftByEndedProcessesAreRemovedAndNoOthers) {
  ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
  // The child is reaped before its pid is returned, so no running process has that pid anymore.
  auto ended_pid = [] {
    const pid_t child = ::fork();
    if (child == 0)
      ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
  };
  auto bound_socket = [this](const std::string& name, bool listening) {
    const std::string path = folder_ + "/" + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy includes the terminating NUL, so the path must fit in sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    if (listening) {
      EXPECT_EQ(::listen(fd, 1), 0);
    }
    return fd;
  };
  // This socket was bound and closed by an ended process and has no listener, so open() must
  // remove it.
  const std::string crashed = "automation-" + std::to_string(ended_pid()) + ".sock";
  ::close(bound_socket(crashed, false));
  // Kept: a live process's socket not yet listening, a socket that answers, and what is no socket of ours.
  const int unbound_live = bound_socket("automation-1.sock", false);
  // This one belongs to an ended process but still accepts connections, so it is kept as well.
  const std::string answering = "automation-" + std::to_string(ended_pid()) + ".sock";
  const int listening = bound_socket(answering, true);
  // The ".old" suffix keeps it outside the socket naming pattern, so it is left alone.
  const std::string not_ours = "automation-" + std::to_string(ended_pid()) + ".sock.old";
  ::close(::creat((folder_ + "/" + not_ours).c_str(), 0600));

  open();
  auto exists = [this](const std::string& name) { return ::access((folder_ + "/" + name).c_str(), F_OK) == 0; };
  EXPECT_FALSE(exists(crashed));
  EXPECT_TRUE(exists("automation-1.sock"));
  EXPECT_TRUE(exists(answering));
  EXPECT_TRUE(exists(not_ours));
  ::close(unbound_live);
  ::close(listening);
}

// Each case prepares a folder under the runtime folder, named after the case, and open() must
// refuse it with the path followed by the reason.
TEST_F(AutomationTest, UnsafeFoldersAreRefused) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> prepare;
    std::string problem;
  };
  const Case cases[] = {
      {"open to others",
       [](const std::string& f) {
         ::mkdir(f.c_str(), 0700);
         ::chmod(f.c_str(), 0755);
       },
       " is open to other users (mode 0755)"},
      {"a file", [](const std::string& f) { ::close(::creat(f.c_str(), 0600)); }, " is not a folder"},
      {"a link to a private folder",
       [](const std::string& f) {
         ::mkdir((f + "-real").c_str(), 0700);
         // The link points at a private folder, yet it is refused as not a folder, so open() does
         // not follow it.
         [[maybe_unused]] int r = ::symlink((f + "-real").c_str(), f.c_str());
       },
       " is not a folder"},
      {"another user's",
       [](const std::string& f) {
         ::mkdir(f.c_str(), 0700);
         // Running as root, the folder is given to a uid other than root; for non-root runs the
         // loop skips this case.
         [[maybe_unused]] int r = ::chown(f.c_str(), ::geteuid() == 0 ? 65534 : 0, static_cast<gid_t>(-1));
       },
       " belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (::geteuid() != 0 && std::string_view(c.name) == "another user's")
      continue;  // only root can give a folder away
    const std::string folder = runtime_ + "/" + c.name;
    c.prepare(folder);
    Result<std::unique_ptr<AutomationEndpoint>> endpoint = AutomationEndpoint::open(target_, folder);
    ASSERT_FALSE(endpoint.ok());
    EXPECT_EQ(endpoint.error(), folder + c.problem);
  }

  // XDG_RUNTIME_DIR is saved and restored afterwards, so later tests see the same environment.
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_value = saved ? saved : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  Result<std::string> none = AutomationEndpoint::default_folder();
  ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  Result<std::string> set = AutomationEndpoint::default_folder();
  if (saved)
    ::setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
  ASSERT_FALSE(none.ok());
  // An unset variable is an error, not a fallback folder.
  EXPECT_EQ(none.error(), "XDG_RUNTIME_DIR is not set to an absolute folder");
  ASSERT_TRUE(set.ok());
  // With the variable set, the default folder is "db-client" inside it.
  EXPECT_EQ(*set, runtime_ + "/db-client");
}

// Only root can switch to another uid; without it the test is skipped.
TEST_F(AutomationTest, PeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  open();
  // Loosen the modes the endpoint set, so only the peer check stands in the other user's way.
  ASSERT_EQ(::chmod(runtime_.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(folder_.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(endpoint_->path().c_str(), 0666), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // The child connects as another uid and reads until the endpoint closes, then sends what it read
  // to the parent through the pipe.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // Exit codes 2 and 3 tell a failed uid switch apart from a failed connect; the parent accepts
    // only 0.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, endpoint_->path().c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      ::_exit(3);
    static const char kRequest[] = "{\"request\":\"tree\"}\n";
    [[maybe_unused]] ssize_t w = ::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL);
    char reply[4096];
    std::size_t got = 0;
    // Reading until end of file means the endpoint must close the connection after its refusal.
    for (ssize_t n; (n = ::read(fd, reply + got, sizeof reply - got)) > 0;)
      got += static_cast<std::size_t>(n);
    [[maybe_unused]] ssize_t r = ::write(pipe_fds[1], reply, got);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  int status = 0;
  // WNOHANG keeps the loop pumping events, because the endpoint accepts and answers the child only
  // during those turns; a blocking wait would stall.
  ASSERT_TRUE(pump_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  char reply[4096];
  const ssize_t n = ::read(pipe_fds[0], reply, sizeof reply);
  ::close(pipe_fds[0]);
  EXPECT_EQ(std::string(reply, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
            "{\"ok\":false,\"error\":\"refused: the peer belongs to another user\"}\n");
  // The refused peer never counts as a client.
  EXPECT_EQ(endpoint_->client_count(), 0u);
}

}  // namespace
}  // namespace dbc::platform::toolkit
