#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.h"
#include "platform/store/workspace_store.h"
#include "platform/toolkit/widget.h"

namespace dbc::platform::toolkit {

// What the program was launched with: the accepted flags that were given, the window's initial
// width, and the runtime's services.
struct LaunchArgs {
  std::vector<std::string> flags;
  std::optional<double> window_width;
  Services* services = nullptr;

  bool has(std::string_view flag) const;
};

// The application as the configuration callback sees it.
class App {
 public:
  DocumentRegistry& action_registry_mut() { return registry_; }
  const DocumentRegistry& action_registry() const { return registry_; }
  void set_window_title(std::string title) { title_ = std::move(title); }
  const std::string& window_title() const { return title_; }

 private:
  DocumentRegistry registry_;
  std::string title_;
};

// Opens the shared document at a location: the value of "--workspace" when given, else empty
// (the opener then takes its default).
using DocumentOpener = std::function<Result<std::unique_ptr<store::WorkspaceStore>>(const std::string& location)>;

struct LaunchDescriptor {
  std::string application_id;             // reverse-domain name
  std::vector<std::string> flags;         // accepted flags; others are ignored
  std::function<std::unique_ptr<Widget>(const LaunchArgs&)> root;
  std::function<std::unique_ptr<Widget>()> root_without_args;
  std::function<void(App&)> configure;
  Size default_size{1280, 800};
  DocumentOpener open_document;
};

// The value of "--workspace <location>" or "--workspace=<location>", empty when absent.
std::string workspace_argument(int argc, const char* const* argv);

// Splits the command line into the accepted flags (others ignored).
LaunchArgs parse_launch_args(const LaunchDescriptor& descriptor, int argc, const char* const* argv);

// Opens the window and runs until it closes. Returns the process exit status: 0 after a normal
// close, 1 with a one-line message on stderr when there is no display to open the window on.
int run_or_exit(const LaunchDescriptor& descriptor, int argc, char** argv);

// The value of an environment variable, none when unset or not valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace dbc::platform::toolkit
