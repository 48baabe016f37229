// The program's root widget on an offscreen stage, for the view tests: a private document (or a
// workspace folder), a clock the test moves by hand, and helpers to press, hover, type and
// activate controls.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "actions/db_action_dispatch.h"
#include "workspace/db_action.h"
#include "workspace/workspace_schema.h"
#include "platform/store/workspace.h"
#include "platform/portal/pick.h"
#include "platform/toolkit/frame.h"
#include "ui/db_client_app.h"
#include "ui/launch.h"

namespace dbc::ui::testing {

using platform::toolkit::Event;
using platform::toolkit::Key;
using platform::toolkit::OffscreenStage;
using platform::toolkit::SemanticAction;
using platform::toolkit::SemanticKind;
using platform::toolkit::Size;
using platform::toolkit::Theme;
using namespace std::chrono_literals;

struct LaunchedApp {
  explicit LaunchedApp(std::vector<std::string> flags, Size size = {1280, 800},
                       std::unique_ptr<platform::store::Workspace> workspace = nullptr,
                       std::shared_ptr<platform::portal::PickBackend> picker = nullptr)
      : stage(std::make_unique<OffscreenStage>(launch_descriptor(), std::move(workspace), Theme::light(), size)) {
    stage->stage().services().picker = std::move(picker);
    stage->launch(std::move(flags));
    app().set_clock([this] { return now; });
  }

  DbClientApp& app() { return static_cast<DbClientApp&>(stage->root()); }
  worker::ClientSession& session() { return app().session(); }
  platform::crdt::Document& document() { return stage->stage().document(); }
  const QImage& frame() { return stage->frame(); }

  bool perform(std::string_view id, SemanticKind kind = SemanticKind::Activate, std::string text = {}) {
    return stage->stage().perform(id, SemanticAction{kind, std::move(text)}, 1.0);
  }
  void move(Point p) { stage->send(Event::pointer(Event::Kind::PointerMove, p)); }
  void press(Point p, platform::toolkit::PointerButton button = platform::toolkit::PointerButton::Primary) {
    stage->send(Event::pointer(Event::Kind::PointerDown, p, button));
    stage->send(Event::pointer(Event::Kind::PointerUp, p, button));
  }
  void key(Key k, std::uint8_t modifiers = 0, std::string text = {}) {
    stage->send(Event::key_down(k, modifiers, std::move(text)));
  }
  void type(std::string text) { stage->send(Event::key_down(Key::Character, 0, std::move(text))); }
  void wheel(Point p, double lines) { stage->send(Event::wheel(p, 0, lines)); }

  // Frames until the navigator's animation has settled.
  void settle() {
    for (int i = 0; i < 40 && app().needs_another_frame() == std::chrono::milliseconds(0); ++i) {
      now += 20ms;
      frame();
    }
  }
  // Applies every reply the worker owes, then draws a frame with it.
  void settle_session() {
    session().wait();
    frame();
  }

  // Saves a connection in the shared document the way the dialog does.
  void add_saved_connection(const model::ConnectionSpec& spec) {
    actions::DocumentHost host =
        actions::make_document_host(stage->stage().app().action_registry(), document());
    ASSERT_TRUE(actions::dispatch_db_action(host, document(), workspace::add_connection_action(spec)).ok());
  }

  platform::toolkit::Clock::time_point now = platform::toolkit::Clock::now();
  std::unique_ptr<OffscreenStage> stage;
};

}  // namespace dbc::ui::testing
