/*
 * Drives ActionHost end to end with a small notes document. A typed decoder and applier for the
 * AddNote variant are registered under the kind notes.action. Dispatch decodes the payload,
 * applies it and records a report, while failures go to a captured log sink instead. The heads
 * callback turns the change counter into text, so a report's before and after heads show whether
 * the document moved.
 */
#include "platform/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include "platform/dispatch/payload_json.h"

namespace dbc::platform::dispatch {
namespace {

// A stand-in document: a list of names and a change counter that serves as its heads.
struct Notes {
  std::vector<std::string> names;
  int changes = 0;
};

struct AddNote {
  std::string name;
};

constexpr std::array<std::string_view, 1> kVariants = {"AddNote"};
constexpr std::array<std::string_view, 1> kFields = {"name"};

// Each stage returns on its first error and passes that error up unchanged; the host then puts the
// kind in front, as the decode-failure test shows.
Result<AddNote> decode_add_note(std::string_view payload) {
  Result<JsonValue> root = parse_json(payload);
  if (!root.ok())
    return std::move(root).take_error();
  Result<VariantPayload> variant = read_variant(*root, "NoteAction", kVariants);
  if (!variant.ok())
    return std::move(variant).take_error();
  Result<FieldReader> fields =
      FieldReader::open(*variant->fields, "struct variant NoteAction::AddNote", kFields);
  if (!fields.ok())
    return std::move(fields).take_error();
  Result<std::string> name = fields->text(0);
  if (!name.ok())
    return std::move(name).take_error();
  return AddNote{*name};
}

Status apply_add_note(const AddNote& action, Notes& notes) {
  // The empty name is rejected before anything changes, so a failed apply leaves the document
  // untouched.
  if (action.name.empty())
    return Error{"a note needs a name"};
  notes.names.push_back(action.name);
  // Bumping the counter is what makes the heads differ: h0 before one note and h1 after it.
  ++notes.changes;
  return {};
}

class DispatchTest : public testing::Test {
 protected:
  void SetUp() override {
    registry_.register_typed<AddNote>("notes.action", &decode_add_note, &apply_add_note);
    // Capturing log text allows assertions on it. TearDown puts the earlier sink back so that
    // later logging does not write into this fixture's freed vector.
    previous_sink_ = set_log_sink([this](LogLevel, std::string_view text) { logged_.emplace_back(text); });
  }
  void TearDown() override { set_log_sink(std::move(previous_sink_)); }

  ActionRegistry<Notes> registry_;
  // Declared after registry_, so the registry is built before the host that is given it.
  ActionHost<Notes> host_{registry_, "actor-7",
                          [](const Notes& n) { return "h" + std::to_string(n.changes); }};
  Notes notes_;
  std::vector<std::string> logged_;
  LogSink previous_sink_;
};

TEST_F(DispatchTest, AppliesBeforeReturningAndReportsHeadsAndActor) {
  std::string payload = R"({"AddNote":{"name":"first"}})";
  ActionContext context = context_for_payload("org.example.notes", "Notes", payload);
  ASSERT_TRUE(host_.dispatch_with_context(notes_, {"notes.action", payload}, context).ok());
  EXPECT_EQ(notes_.names, std::vector<std::string>{"first"});
  ASSERT_EQ(host_.reports().size(), 1u);
  const DispatchReport& report = host_.reports()[0];
  EXPECT_EQ(report.kind, "notes.action");
  EXPECT_EQ(report.context.label, "Add note");
  EXPECT_EQ(report.context.actor, "actor-7");
  EXPECT_EQ(report.heads_before, "h0");
  EXPECT_EQ(report.heads_after, "h1");
  EXPECT_TRUE(logged_.empty());
}

TEST_F(DispatchTest, DecodeFailureNamesTheKindAndIsLogged) {
  Status status = host_.dispatch_with_context(notes_, {"notes.action", R"({"AddNote":{}})"}, ActionContext{});
  ASSERT_FALSE(status.ok());
  // Decode errors get the kind as a prefix; apply errors, as the next test shows, do not.
  EXPECT_EQ(status.error(), "notes.action: missing field `name`");
  EXPECT_TRUE(notes_.names.empty());
  // A failed dispatch records no report.
  EXPECT_TRUE(host_.reports().empty());
  EXPECT_EQ(logged_, std::vector<std::string>{"action dispatch failed: notes.action: missing field `name`"});
}

TEST_F(DispatchTest, UnknownKindAndApplyFailureAreLogged) {
  EXPECT_FALSE(host_.dispatch_with_context(notes_, {"other.kind", "{}"}, ActionContext{}).ok());
  EXPECT_FALSE(
      host_.dispatch_with_context(notes_, {"notes.action", R"({"AddNote":{"name":""}})"}, ActionContext{})
          .ok());
  ASSERT_EQ(logged_.size(), 2u);
  EXPECT_EQ(logged_[0], "action dispatch failed: other.kind: no decoder is registered for this payload kind");
  EXPECT_EQ(logged_[1], "action dispatch failed: a note needs a name");
  EXPECT_EQ(notes_.changes, 0);
}

}  // namespace
}  // namespace dbc::platform::dispatch
