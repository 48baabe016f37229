// A workspace client in a process of its own, driven line by line on stdin by the database
// workspace tests: each command answers one line on stdout.
//
//   put KEY VALUE      edit and flush                      -> ok | error text
//   wait KEY VALUE     until the key holds the value       -> ok | timeout
//   waitkeys N         until the root map has N keys       -> ok | timeout
//   dump               the root map and the heads          -> k=v,...|heads
//   status             the status line                     -> text
//   quit
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/store/database_workspace.h"

using dbc::platform::crdt::Document;
using namespace dbc::platform::store;

namespace {

std::string value_of(Document& doc, const std::string& key) {
  auto got = doc.get(Document::root(), key);
  if (!got || !*got || !std::holds_alternative<std::string>(**got))
    return {};
  return std::get<std::string>(**got);
}

template <class Done>
bool wait_for(WorkspaceStore& ws, Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    (void)ws.poll();
    if (done())
      return true;
    pollfd fd{ws.watch_fd(), POLLIN, 0};
    ::poll(&fd, 1, 100);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ADDRESS LOCAL_ROOT\n", argv[0]);
    return 2;
  }
  DatabaseOptions options;
  options.local_root = argv[2];
  options.reconnect = {std::chrono::milliseconds(50), std::chrono::milliseconds(500)};
  options.folder.sync = false;
  auto opened = DatabaseWorkspace::open(argv[1], std::move(options));
  if (!opened) {
    std::cout << "open failed: " << opened.error() << std::endl;
    return 1;
  }
  WorkspaceStore& ws = **opened;
  std::cout << "ready" << std::endl;
  std::string command;
  while (std::cin >> command) {
    if (command == "put") {
      std::string key, value;
      std::cin >> key >> value;
      dbc::Status put = ws.doc().put(Document::root(), key, value);
      dbc::Status flushed = put ? ws.flush() : put;
      std::cout << (flushed ? std::string("ok") : flushed.error()) << std::endl;
    } else if (command == "wait") {
      std::string key, value;
      std::cin >> key >> value;
      std::cout << (wait_for(ws, [&] { return value_of(ws.doc(), key) == value; }) ? "ok" : "timeout")
                << std::endl;
    } else if (command == "waitkeys") {
      std::size_t n = 0;
      std::cin >> n;
      bool ok = wait_for(ws, [&] { return ws.doc().keys(Document::root())->size() >= n; });
      std::cout << (ok ? "ok" : "timeout") << std::endl;
    } else if (command == "dump") {
      (void)ws.poll();
      std::string out;
      auto keys = ws.doc().keys(Document::root());
      for (const std::string& key : *keys)
        out += key + "=" + value_of(ws.doc(), key) + ",";
      out += "|";
      for (const auto& head : ws.doc().heads())
        out += dbc::platform::crdt::to_hex(head) + " ";
      std::cout << out << std::endl;
    } else if (command == "status") {
      (void)ws.poll();
      std::cout << status_text(ws.status()) << std::endl;
    } else if (command == "quit") {
      break;
    } else {
      std::cout << "unknown command " << command << std::endl;
    }
  }
  return 0;
}
