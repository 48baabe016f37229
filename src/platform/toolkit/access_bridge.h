#pragma once

#include <QtGlobal>
#include <cstdint>
#include <functional>
#include <memory>

class QWidget;
class QAccessibleInterface;
class QAccessibleEvent;

namespace dbc::platform::toolkit {

class Stage;

// Shows the window's accessibility tree (Stage::access_tree) to the desktop's assistive technology
// through Qt's accessibility layer: the window's own interface lists our top-level nodes, and each
// node identity gets one registered interface for the node's whole life, so a screen reader's
// path to a control survives rebuilds. Actions on nodes go back through Stage::perform.
// Owned by the window, which it must not outlive; UI thread only. An interface whose node is gone
// answers as invalid and its actions do nothing.
class AccessBridge {
 public:
  // Where the bridge learns whether assistive technology listens and sends its events: Qt's
  // accessibility layer by default. The offscreen platform has none, so tests bring their own.
  struct Channel {
    std::function<bool()> listening;
    std::function<void(QAccessibleEvent&)> post;
  };
  AccessBridge(QWidget& window, Stage& stage, Channel channel = {});
  ~AccessBridge();
  AccessBridge(const AccessBridge&) = delete;
  AccessBridge& operator=(const AccessBridge&) = delete;

  // Call after each painted frame: rebuilds the tree from the stage and posts the events for what
  // changed (structure, names, values, text, focus, checked/disabled). Costs nothing while no
  // assistive technology listens; the tree is then rebuilt when first asked for.
  void refresh();
  // The registered interface of a node in the current tree, created on first request; null when
  // no node has that identity.
  QAccessibleInterface* interface_of(std::uint64_t identity);
  // Nodes in the current tree, and interfaces handed out so far (for tests and benchmarks).
  std::size_t node_count() const;
  std::size_t interface_count() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace dbc::platform::toolkit
