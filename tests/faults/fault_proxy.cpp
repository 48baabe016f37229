/*
 * Relays TCP bytes between clients on a loopback listening port and a target port, and injects
 * faults, all on one proxy thread that serves every connection from a single poll loop. The public
 * methods only change the arming or read counters under the mutex, then poke the wake pipe so the
 * poll returns and sees the change. Each pass copies the arming and hands a new generation to
 * every link. It then polls, moves at most one chunk each way per link, fires faults whose byte
 * countdown has reached zero, drops ended or faulted links, accepts at most one client and
 * publishes the counters. Links are touched only by the proxy thread, and the destructor joins
 * that thread before closing their sockets.
 */
#include "faults/fault_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace dbc::faults {
namespace {

// Prints the errno text for `what`, then aborts the process; used wherever the proxy cannot carry
// on.
[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::abort();
}

int tcp_socket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    fail("proxy socket");
  return fd;
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Closing with a zero linger time sends RST instead of FIN.
void reset(int fd) {
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
}

// Bytes travelling one way. The source side is polled for reading only while this buffer is empty,
// so a direction holds at most one read's worth, and a slow reader holds back its writer.
struct Direction {
  std::string buffer;  // read from one end, waiting for the other
  bool eof = false;
};

struct Link {
  int client = -1;
  int server = -1;
  Direction up;    // client to server
  Direction down;  // server to client
  FaultProxy::Fault armed = FaultProxy::Fault::None;
  // Counts down by each send to the client; the armed fault fires when it reaches zero.
  std::size_t remaining = 0;  // bytes to the client before the armed fault fires
  FaultProxy::Fault active = FaultProxy::Fault::None;
  // Compared with State::generation on every pass; a mismatch reloads armed and remaining from the
  // current arming.
  std::uint64_t generation = 0;  // of the arming this link follows
};

}  // namespace

struct FaultProxy::State {
  int listener = -1;
  // Self-pipe: the read end is always poll slot 1, and writing to the other end wakes the proxy
  // thread.
  int wake[2] = {-1, -1};
  std::uint16_t target = 0;
  std::vector<Link> links;  // proxy thread only

  std::mutex mu;
  bool stop = false;                  // guarded by mu
  Fault fault = Fault::None;          // guarded by mu
  std::size_t after_bytes = 0;        // guarded by mu
  std::uint64_t generation = 0;       // guarded by mu
  bool spare_new = false;             // guarded by mu; cleared by the next inject
  std::uint64_t fired = 0;            // guarded by mu
  std::uint64_t accepted = 0;         // guarded by mu
  std::uint64_t to_clients = 0;       // guarded by mu
  std::size_t open = 0;               // guarded by mu

  // The pipe is non-blocking, so a write to a full pipe fails harmlessly: the bytes already in it
  // will wake the poll anyway.
  void poke() {
    char byte = 0;
    [[maybe_unused]] ssize_t written = ::write(wake[1], &byte, 1);
  }
};

FaultProxy::FaultProxy(std::uint16_t target_port) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.target = target_port;
  s.listener = tcp_socket();
  // Port 0 lets the kernel pick a free port, which getsockname then reads back into port_.
  sockaddr_in address = loopback(0);
  if (::bind(s.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    fail("proxy bind");
  if (::listen(s.listener, 64) != 0)
    fail("proxy listen");
  socklen_t length = sizeof address;
  ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  if (::pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0)
    fail("proxy pipe");
  // The thread keeps a reference into state_; the destructor joins the thread before state_ goes.
  thread_ = std::thread([&s] { run(s); });
}

FaultProxy::~FaultProxy() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mu);
    s.stop = true;
  }
  // Setting stop alone would not end a poll that has no timeout; the poke makes it return and
  // check stop.
  s.poke();
  thread_.join();
  for (Link& link : s.links) {
    ::close(link.client);
    ::close(link.server);
  }
  ::close(s.listener);
  ::close(s.wake[0]);
  ::close(s.wake[1]);
}

void FaultProxy::inject(Fault fault, std::size_t after_bytes) {
  {
    std::lock_guard lock(state_->mu);
    state_->fault = fault;
    state_->after_bytes = after_bytes;
    state_->spare_new = false;
    // The bump makes every open link take this arming on the next pass, even one with the same
    // fault and offset.
    ++state_->generation;
  }
  state_->poke();
}

void FaultProxy::spare_new_connections() {
  {
    std::lock_guard lock(state_->mu);
    // Read only when a connection is accepted. The generation is not bumped, so open links keep
    // their arming.
    state_->spare_new = true;
  }
  state_->poke();
}

std::uint64_t FaultProxy::faults_fired() const {
  std::lock_guard lock(state_->mu);
  return state_->fired;
}

std::uint64_t FaultProxy::bytes_to_clients() const {
  std::lock_guard lock(state_->mu);
  return state_->to_clients;
}

std::size_t FaultProxy::open_connections() const {
  std::lock_guard lock(state_->mu);
  return state_->open;
}

std::uint64_t FaultProxy::connections_accepted() const {
  std::lock_guard lock(state_->mu);
  return state_->accepted;
}

void FaultProxy::run(State& s) {
  for (;;) {
    Fault fault;
    std::size_t after_bytes;
    std::uint64_t generation;
    {
      std::lock_guard lock(s.mu);
      if (s.stop)
        return;
      fault = s.fault;
      after_bytes = s.after_bytes;
      generation = s.generation;
    }
    // A new arming replaces whatever each link followed; healing lets stalled links move again.
    for (Link& link : s.links) {
      if (link.generation == generation)
        continue;
      link.generation = generation;
      link.armed = fault;
      link.remaining = after_bytes;
      // active is cleared only by a None arming; any other arming leaves a fired fault in place
      // beside the new armed one.
      if (fault == Fault::None)
        link.active = Fault::None;
    }

    // Slots 0 and 1 are fixed; link i polls at 2+2i (client) and 3+2i (server). The loop below
    // relies on this, which is why new links join only after it.
    std::vector<pollfd> fds{{s.listener, POLLIN, 0}, {s.wake[0], POLLIN, 0}};
    for (Link& link : s.links) {
      short client_events = 0;
      short server_events = 0;
      // A stalled link asks for no events, but poll still reports POLLHUP and POLLERR, which are
      // handled further down.
      if (link.active != Fault::Stall) {
        if (link.up.buffer.empty() && !link.up.eof)
          client_events |= POLLIN;
        if (!link.down.buffer.empty())
          client_events |= POLLOUT;
        if (link.down.buffer.empty() && !link.down.eof)
          server_events |= POLLIN;
        if (!link.up.buffer.empty())
          server_events |= POLLOUT;
      }
      fds.push_back({link.client, client_events, 0});
      fds.push_back({link.server, server_events, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
      fail("proxy poll");
    if (fds[1].revents & POLLIN) {
      char drain[64];
      // Drains every pending byte until the non-blocking read fails, so the pipe does not wake the
      // next poll again.
      while (::read(s.wake[0], drain, sizeof drain) > 0) {
      }
    }

    std::uint64_t fired = 0;
    std::uint64_t passed = 0;
    std::vector<Link> kept;
    for (std::size_t i = 0; i < s.links.size(); ++i) {
      Link& link = s.links[i];
      const short client_revents = fds[2 + 2 * i].revents;
      const short server_revents = fds[3 + 2 * i].revents;
      // Trickle moves one byte per read and per send; with TCP_NODELAY each byte leaves in its own
      // segment.
      const std::size_t chunk = link.active == Fault::Trickle ? 1 : 65536;
      bool broken = false;
      // POLLHUP and POLLERR also lead to a read, so that the end of the stream or the error shows
      // up here. A read of 0 marks eof, EAGAIN and EINTR are ignored, and any other error breaks
      // the link.
      auto pull = [&](int fd, Direction& direction) {
        char buffer[65536];
        ssize_t got = ::read(fd, buffer, chunk);
        if (got > 0)
          direction.buffer.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0)
          direction.eof = true;
        else if (errno != EAGAIN && errno != EINTR)
          broken = true;
      };
      // MSG_NOSIGNAL turns a send to a closed peer into an error that breaks the link, instead of
      // SIGPIPE. Returns the bytes taken from the buffer.
      auto push = [&](int fd, Direction& direction, std::size_t most) -> std::size_t {
        ssize_t put = ::send(fd, direction.buffer.data(), std::min(most, direction.buffer.size()), MSG_NOSIGNAL);
        if (put > 0) {
          direction.buffer.erase(0, static_cast<std::size_t>(put));
          return static_cast<std::size_t>(put);
        }
        if (put < 0 && errno != EAGAIN && errno != EINTR)
          broken = true;
        return 0;
      };
      if (link.active != Fault::Stall) {
        if (client_revents & (POLLIN | POLLHUP | POLLERR))
          pull(link.client, link.up);
        if (server_revents & (POLLIN | POLLHUP | POLLERR))
          pull(link.server, link.down);
        if (!link.up.buffer.empty() && (server_revents & POLLOUT))
          push(link.server, link.up, chunk);
        if (!link.down.buffer.empty() && (client_revents & POLLOUT)) {
          // While a fault is armed, no more than `remaining` bytes go to the client, so the fault
          // fires exactly at its offset. Example: with remaining 10 and 100 bytes buffered, 10 are
          // sent, remaining becomes 0, the fault fires below and 90 bytes are held back.
          std::size_t most = link.armed != Fault::None ? std::max<std::size_t>(link.remaining, 1) : chunk;
          const std::size_t sent = push(link.client, link.down, std::min(most, chunk));
          // Subtracts without going below zero.
          link.remaining -= std::min(link.remaining, sent);
          passed += sent;
        }
      }
      // An armed fault fires once its bytes have passed (at once for an offset of 0).
      if (link.armed != Fault::None && link.remaining == 0) {
        link.active = link.armed;
        link.armed = Fault::None;
        ++fired;
      }
      // Eof in one direction, once its bytes are delivered, closes both sockets; half-closed links
      // are not kept.
      const bool ended = (link.up.eof && link.up.buffer.empty()) || (link.down.eof && link.down.buffer.empty());
      // A stalled link is not read, so an end that hung up would otherwise wake every poll.
      if (link.active == Fault::Stall && ((client_revents | server_revents) & (POLLHUP | POLLERR)))
        broken = true;
      // Checked first, so a reset link sends RST to both ends even when it also broke or ended.
      if (link.active == Fault::Reset) {
        reset(link.client);
        reset(link.server);
      } else if (broken || ended || link.active == Fault::Close) {
        ::close(link.client);
        ::close(link.server);
      } else {
        kept.push_back(std::move(link));
      }
    }
    s.links = std::move(kept);

    if (fds[0].revents & POLLIN) {
      // Takes one client per pass; any others stay in the backlog and wake the next poll. The
      // connect to the target blocks this thread until it finishes, and only then is the socket
      // made non-blocking.
      int client = ::accept4(s.listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client >= 0) {
        int server = tcp_socket();
        sockaddr_in address = loopback(s.target);
        if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
          reset(client);  // the server is down: the client sees the connection dropped at once
          ::close(server);
        } else {
          int one = 1;
          ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          ::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK);
          // Read the arming afresh: it may have changed while the poll above was waiting.
          {
            std::lock_guard lock(s.mu);
            // A spared link is unarmed but still records the current generation, so the next pass
            // does not arm it either.
            fault = s.spare_new ? Fault::None : s.fault;
            after_bytes = s.after_bytes;
            generation = s.generation;
          }
          Link link{client, server, {}, {}, fault, after_bytes, Fault::None, generation};
          // An offset of 0 fires at once. Reset and Close then drop the new link before any byte
          // passes, while Stall and Trickle links are kept.
          if (link.armed != Fault::None && after_bytes == 0) {
            link.active = fault;
            link.armed = Fault::None;
            ++fired;
          }
          if (link.active == Fault::Reset || link.active == Fault::Close) {
            reset(client);
            reset(server);
          } else {
            s.links.push_back(std::move(link));
          }
        }
        // Counted even when the target refused the connection.
        std::lock_guard lock(s.mu);
        ++s.accepted;
      }
    }
    // Publishes this pass's totals once; open counts the links after this pass's accept.
    std::lock_guard lock(s.mu);
    s.fired += fired;
    s.to_clients += passed;
    s.open = s.links.size();
  }
}

}  // namespace dbc::faults
