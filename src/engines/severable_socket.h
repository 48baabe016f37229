#pragma once

#include <fcntl.h>
#include <sys/socket.h>

#include "model/unique_fd.h"

namespace dbc::engines {

// A descriptor of its own for a client library's socket, taken while the library is known to
// hold it. Shutting it down ends the library's connection. The library closes its descriptor when
// the connection is lost, and the number may then name a file opened since; this one still names
// the same socket, so a late shutdown never reaches anything else.
class SeverableSocket {
 public:
  explicit SeverableSocket(int library_socket)
      : socket_(library_socket >= 0 ? ::fcntl(library_socket, F_DUPFD_CLOEXEC, 0) : -1) {}

  void sever() const {
    if (socket_.valid())
      ::shutdown(socket_.get(), SHUT_RDWR);
  }

 private:
  model::UniqueFd socket_;
};

}  // namespace dbc::engines
