#pragma once

#include <vector>

#include "model/unique_fd.h"

namespace dbc::testing {

// Connected socket pairs opened right after a client library closed its socket. New descriptors
// take the lowest free numbers, so one of them gets the closed socket's number: anything that
// still acts on that number reaches one of these pairs instead.
class ReusedDescriptors {
 public:
  ReusedDescriptors();

  // Whether every pair still carries a byte each way (none was shut down or closed).
  bool all_intact() const;

 private:
  struct Pair {
    model::UniqueFd a;
    model::UniqueFd b;
  };
  std::vector<Pair> pairs_;
};

}  // namespace dbc::testing
