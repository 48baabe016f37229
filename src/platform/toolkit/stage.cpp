/*
 * Hosts one root widget over either a workspace store or a private document, and drives it through
 * frames. Each call into the root gets a fresh FrameContext built from the theme, the text
 * renderer, the current document and the action registry. `deliver` and `perform` collect problems
 * in `problems_`, `settle` hands them to the root in one batch and then commits, and `render` lays
 * out and draws while timing each phase. OffscreenStage runs the same cycle into a QImage, filling
 * in the sync time that `render` leaves empty. The free functions read launch flags, the workspace
 * path and environment text from the command line and environment.
 */
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdlib>

#include "model/text.h"
#include "platform/search/catalog.h"
#include "platform/toolkit/appearance.h"
#include "platform/toolkit/frame.h"
#include "platform/toolkit/painter.h"

namespace dbc::platform::toolkit {

using std::chrono::steady_clock;

// With nothing offered, a widget asks for a 1280 × 800 area.
Size Widget::measure(std::optional<Size> offered) const { return offered.value_or(Size{1280, 800}); }

// Every control id gets its own copy of the same list of kinds.
std::vector<SemanticBinding> semantic_action_bindings(const std::vector<std::string>& control_ids,
                                                      std::vector<SemanticKind> kinds) {
  std::vector<SemanticBinding> bindings;
  bindings.reserve(control_ids.size());
  for (const std::string& id : control_ids)
    bindings.push_back({id, kinds});
  return bindings;
}

bool LaunchArgs::has(std::string_view flag) const {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// argv[0] is skipped, only flags the descriptor lists are kept, and repeats are dropped while
// first-seen order is kept: "--b --x --b" with descriptor flags {--b} gives {--b}.
LaunchArgs parse_launch_args(const LaunchDescriptor& descriptor, int argc, const char* const* argv) {
  LaunchArgs args;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (std::find(descriptor.flags.begin(), descriptor.flags.end(), arg) != descriptor.flags.end() && !args.has(arg))
      args.flags.emplace_back(arg);
  }
  return args;
}

// Accepts both "--workspace PATH" and "--workspace=PATH"; the first match wins. A bare
// "--workspace" as the last argument has no value, so it is passed over. An empty result means no
// path was given, and "--workspace=" with nothing after it reads the same way.
std::string workspace_argument(int argc, const char* const* argv) {
  static constexpr std::string_view kFlag = "--workspace";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == kFlag && i + 1 < argc)
      return argv[i + 1];
    if (arg.substr(0, kFlag.size() + 1) == "--workspace=")
      return std::string(arg.substr(kFlag.size() + 1));
  }
  return {};
}

// An unset variable and one that is not valid UTF-8 both give nullopt.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !model::is_valid_utf8(value))
    return std::nullopt;
  return std::string(value);
}

// --- Stage

Stage::Stage(const LaunchDescriptor& descriptor, std::unique_ptr<store::WorkspaceStore> workspace, Theme theme)
    : workspace_(std::move(workspace)), theme_(std::move(theme)), text_(std::make_unique<TextRenderer>()) {
  // `document()` reads the private document exactly when there is no store, so the two must be set
  // up together.
  if (!workspace_)
    private_document_ = std::make_unique<crdt::Document>();
  services_.search = std::make_shared<search::SearchCatalog>();
  // The configure hook sees the application before any root exists.
  if (descriptor.configure)
    descriptor.configure(app_);
  // Problems the store met while opening are queued, so the first settle shows them.
  if (workspace_)
    for (std::string& problem : workspace_->take_problems())
      report(std::move(problem));
}

Stage::~Stage() {
  // The store's last upload and the workers' closing share one allowance of time.
  if (workspace_)
    workspace_->begin_closing();
  // The root owns the session and its worker; end them before the document they may still read.
  root_.reset();
  // Runs after the root is gone, so edits made while it was shutting down are still committed or
  // uploaded.
  flush_document();
}

// `save_to` empty means a theme picked later is applied but never written.
void Stage::use_theme(ThemeChoice choice, bool system_dark, std::optional<std::string> save_to) {
  theme_choice_ = choice;
  system_dark_ = system_dark;
  appearance_file_ = std::move(save_to);
  theme_ = Theme::of(choice, system_dark);
}

// A theme picked during a frame reuses the system darkness from the last `use_theme`. When the
// choice cannot be saved, the error is reported and the new theme still stays in effect.
void Stage::take_theme_request(const FrameContext& ctx) {
  if (!ctx.theme_request)
    return;
  theme_choice_ = *ctx.theme_request;
  theme_ = Theme::of(theme_choice_, system_dark_);
  if (appearance_file_)
    if (Status saved = write_theme_choice(*appearance_file_, theme_choice_); !saved.ok())
      report(saved.error());
}

crdt::Document& Stage::document() { return workspace_ ? workspace_->doc() : *private_document_; }

FrameContext Stage::context(double scale) {
  // Problems start empty and no redraw is requested; the handlers fill these in.
  FrameContext ctx{theme_, *text_, document(), app_.action_registry(), scale, {}, false, {}, {}};
  if (workspace_) {
    const store::WorkspaceStatus status = workspace_->status();
    // A folder needs no word; a shared database says whether it is live.
    if (status.kind == store::WorkspaceStatus::Kind::Database)
      ctx.workspace_status = store::status_text(status);
  }
  return ctx;
}

void Stage::flush_document() {
  if (!workspace_) {
    private_document_->commit();
    return;
  }
  // A failing flush is reported, and problems the store gathered are still drained afterwards.
  if (Status status = workspace_->flush(); !status.ok())
    report(status.error());
  for (std::string& problem : workspace_->take_problems())
    report(std::move(problem));
}

void Stage::settle(double scale) {
  if (!root_)
    return;
  FrameContext ctx = context(scale);
  // The exchange empties the queue, so each problem reaches the root exactly once.
  ctx.problems = std::exchange(problems_, {});
  root_->sync(ctx);
  take_theme_request(ctx);
  flush_document();
}

Stage::FrameOutcome Stage::render(QPainter& qp, Size size, double scale) {
  FrameOutcome outcome;
  if (!root_)
    return outcome;
  FrameContext ctx = context(scale);
  auto t0 = steady_clock::now();
  root_->build_layout();
  root_->apply_layout(Rect{0, 0, size.width, size.height}, ctx);
  auto t1 = steady_clock::now();
  qp.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
  {
    Painter painter(qp);
    root_->draw(painter, ctx);
  }
  auto t2 = steady_clock::now();
  // The first slot, sync time, stays empty here; OffscreenStage::frame fills it.
  outcome.times = {{}, t1 - t0, t2 - t1};
  // Problems still waiting ask for another frame, so a settle can hand them to the root.
  outcome.redraw = ctx.redraw_requested || !problems_.empty();
  outcome.next_frame = root_->needs_another_frame();
  return outcome;
}

bool Stage::deliver(const Event& event, double scale) {
  if (!root_)
    return false;
  FrameContext ctx = context(scale);
  EventResult result = root_->handle_event(event, ctx);
  // Commits only when the root says the event changed something that needs it.
  if (root_->needs_commit())
    flush_document();
  problems_.insert(problems_.end(), ctx.problems.begin(), ctx.problems.end());
  take_theme_request(ctx);
  // True when anything about the event may need a redraw, including a theme change.
  return result.consumed || result.changed || ctx.redraw_requested || ctx.theme_request;
}

bool Stage::perform(std::string_view control_id, const SemanticAction& action, double scale) {
  if (!root_)
    return false;
  FrameContext ctx = context(scale);
  const bool handled = root_->perform_semantic_action(control_id, action, ctx);
  problems_.insert(problems_.end(), ctx.problems.begin(), ctx.problems.end());
  take_theme_request(ctx);
  return handled;
}

bool Stage::poll_document() {
  if (!workspace_)
    return false;
  Result<bool> changed = workspace_->poll();
  for (std::string& problem : workspace_->take_problems())
    report(std::move(problem));
  if (!changed.ok()) {
    report(changed.error());
    // A failed poll reports true so the reported problem gets shown.
    return true;
  }
  return *changed || !problems_.empty();
}

namespace {

// Walks depth-first, parent before children, and searches below widgets that have no node of their
// own. All nodes found go into one flat list, not nested under each other.
void collect_hosted_nodes(Widget& widget, std::vector<AccessNode>& out) {
  for (Widget* child : widget.children()) {
    if (std::optional<AccessNode> node = child->accessibility())
      out.push_back(std::move(*node));
    collect_hosted_nodes(*child, out);
  }
}

}  // namespace

std::vector<AccessNode> Stage::access_tree() {
  if (!root_)
    return {};
  std::vector<AccessNode> hosted;
  std::optional<AccessNode> node = root_->accessibility();
  // A modal root node hides everything else.
  if (node && (node->states & access_state::kModal))
    return {std::move(*node)};
  collect_hosted_nodes(*root_, hosted);
  // A modal hosted widget (the command palette) is the whole tree while it is open, as the root's
  // own modal node is.
  for (AccessNode& child : hosted)
    if (child.states & access_state::kModal)
      return {std::move(child)};
  // Without a root node, the hosted nodes are returned side by side.
  if (!node)
    return hosted;
  for (AccessNode& child : hosted)
    node->children.push_back(std::move(child));
  return {std::move(*node)};
}

// --- OffscreenStage

OffscreenStage::OffscreenStage(const LaunchDescriptor& descriptor, std::unique_ptr<store::WorkspaceStore> workspace,
                               Theme theme, Size size)
    : descriptor_(descriptor),
      stage_(std::make_unique<Stage>(descriptor, std::move(workspace), std::move(theme))),
      size_(size) {}

OffscreenStage::~OffscreenStage() = default;

void OffscreenStage::launch(std::vector<std::string> flags) {
  // The root is built with the stage's services and the offscreen width.
  LaunchArgs args{std::move(flags), size_.width, &stage_->services()};
  stage_->set_root(descriptor_.root(args));
}

const QImage& OffscreenStage::frame() {
  // Fractional sizes round up to whole pixels: a width of 800.5 gives a 801-pixel image.
  const int w = static_cast<int>(std::ceil(size_.width));
  const int h = static_cast<int>(std::ceil(size_.height));
  // The image is kept between frames and made again only when its pixel size changes.
  if (!image_ || image_->width() != w || image_->height() != h)
    image_ = std::make_unique<QImage>(w, h, QImage::Format_ARGB32_Premultiplied);
  image_->fill(Qt::black);
  const auto settling = steady_clock::now();
  stage_->settle(1.0);
  const auto settled = steady_clock::now();
  QPainter qp(image_.get());
  last_ = stage_->render(qp, size_, 1.0);
  // Written after `render` because `render` leaves the sync slot empty.
  last_.times.sync = settled - settling;
  return *image_;
}

}  // namespace dbc::platform::toolkit
