#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

namespace dbc::faults {

// A TCP proxy on 127.0.0.1 between the client under test and a real server that misbehaves on
// demand. A fault is armed with a byte offset: each connection, open or opened later, suffers it
// once that many further bytes have passed from the server to its client — so an offset lands the
// fault in the login, the catalog load, a statement or the middle of a row. Runs one thread of its
// own; every method is callable from any thread.
class FaultProxy {
 public:
  enum class Fault {
    None,
    Stall,    // the connection stops moving in both directions and is held open
    Reset,    // both ends get a TCP reset
    Close,    // both ends are closed (FIN) — a server gone in the middle of a row
    Trickle,  // every byte travels in a segment of its own from then on
  };

  explicit FaultProxy(std::uint16_t target_port);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  std::uint16_t port() const { return port_; }

  // Arms `fault` for every connection, replacing the fault armed before.
  void inject(Fault fault, std::size_t after_bytes);
  // Disarms; stalled connections move again.
  void heal() { inject(Fault::None, 0); }
  // Connections opened from now on are spared the armed fault; open ones keep theirs.
  void spare_new_connections();
  // Connections whose armed fault has fired (stalled ones included).
  std::uint64_t faults_fired() const;
  std::uint64_t connections_accepted() const;
  // Connections open now (a stalled one counts).
  std::size_t open_connections() const;
  // Bytes passed from servers to clients so far, over all connections.
  std::uint64_t bytes_to_clients() const;

 private:
  struct State;
  static void run(State& state);

  std::uint16_t port_ = 0;
  std::unique_ptr<State> state_;
  std::thread thread_;
};

}  // namespace dbc::faults
