#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/toolkit/launch.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/theme.h"
#include "platform/toolkit/widget.h"

class QPainter;
class QImage;

namespace dbc::platform::toolkit {

// How long the steps of one turn took: the settling before the frame, then its layout and paint.
struct FrameTimes {
  std::chrono::nanoseconds sync{0};
  std::chrono::nanoseconds layout{0};
  std::chrono::nanoseconds paint{0};
};

// The runtime's state around the root widget, shared by the window and by offscreen rendering:
// the document (the workspace's, or a private one when the workspace could not be opened), the
// action registry, the theme and the text renderer.
class Stage {
 public:
  Stage(const LaunchDescriptor& descriptor, std::unique_ptr<store::WorkspaceStore> workspace, Theme theme);
  ~Stage();

  App& app() { return app_; }
  Services& services() { return services_; }
  const Theme& theme() const { return theme_; }
  // The theme follows `choice` (the desktop's lightness decides when following it); a choice the
  // user makes later is saved to `save_to`, when given, for the next launch.
  void use_theme(ThemeChoice choice, bool system_dark, std::optional<std::string> save_to);
  ThemeChoice theme_choice() const { return theme_choice_; }
  const TextRenderer& text() const { return *text_; }
  crdt::Document& document();
  store::WorkspaceStore* workspace() { return workspace_.get(); }
  Widget* root() { return root_.get(); }
  void set_root(std::unique_ptr<Widget> root) { root_ = std::move(root); }
  void destroy_root() { root_.reset(); }
  // Reports a problem to the root widget on the next frame.
  void report(std::string problem) { problems_.push_back(std::move(problem)); }

  // Runs the root's sync (worker replies, the document, search, dialogs), then saves the
  // document's edits. The host calls it whenever news arrives (a posted reply, a watcher, an
  // event, a timer) and never while painting, so a hidden window still drains and saves.
  void settle(double scale);
  // Lays out and paints the root widget into `painter` (whose device has the given logical
  // size); reads state only. Returns whether the root asked for another frame at once, and the
  // frame's times.
  struct FrameOutcome {
    FrameTimes times;
    bool redraw = false;
    std::optional<std::chrono::milliseconds> next_frame;
  };
  FrameOutcome render(QPainter& painter, Size size, double scale);
  // Delivers an event; returns whether a redraw is needed.
  bool deliver(const Event& event, double scale);
  // Performs a semantic action on the root; returns whether it was handled.
  bool perform(std::string_view control_id, const SemanticAction& action, double scale);
  // Takes in other replicas' changes; returns whether the document changed.
  bool poll_document();
  // The window's accessibility tree as of now: the root's node, holding the nodes of the widgets
  // it hosts after its own children. A modal node, the root's or a hosted widget's, is the whole
  // tree; a root without a node leaves the hosted widgets' nodes as the top level.
  std::vector<AccessNode> access_tree();
  bool has_pending_work() const { return root_ && root_->has_pending_work(); }
  std::optional<TableRows> table_rows(std::string_view control_id, std::size_t first, std::size_t count) const {
    return root_ ? root_->table_rows(control_id, first, count) : std::nullopt;
  }

 private:
  FrameContext context(double scale);
  void flush_document();
  // Applies and saves a theme the user chose during this event, action or sync.
  void take_theme_request(const FrameContext& ctx);

  App app_;
  Services services_;
  std::unique_ptr<store::WorkspaceStore> workspace_;
  std::unique_ptr<crdt::Document> private_document_;
  Theme theme_;
  ThemeChoice theme_choice_ = ThemeChoice::FollowDesktop;
  bool system_dark_ = false;
  std::optional<std::string> appearance_file_;
  std::unique_ptr<TextRenderer> text_;
  std::vector<std::string> problems_;
  std::unique_ptr<Widget> root_;
};

// Renders a root widget without a window, for tests and benchmarks. Needs a QGuiApplication
// (the offscreen platform is enough).
class OffscreenStage {
 public:
  OffscreenStage(const LaunchDescriptor& descriptor, std::unique_ptr<store::WorkspaceStore> workspace, Theme theme,
                 Size size);
  ~OffscreenStage();

  Stage& stage() { return *stage_; }
  Widget& root() { return *stage_->root(); }
  // Builds the root from the descriptor's factory with these flags.
  void launch(std::vector<std::string> flags);
  void resize(Size size) { size_ = size; }
  Size size() const { return size_; }
  // Settles, renders one frame and returns it, as the window does when news arrives.
  const QImage& frame();
  Stage::FrameOutcome last_outcome() const { return last_; }
  bool send(const Event& event) { return stage_->deliver(event, 1.0); }

 private:
  LaunchDescriptor descriptor_;
  std::unique_ptr<Stage> stage_;
  Size size_;
  std::unique_ptr<QImage> image_;
  Stage::FrameOutcome last_;
};

}  // namespace dbc::platform::toolkit
