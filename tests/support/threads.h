#pragma once

#include <string>

namespace dbc::testing {

// How many threads of this process carry `name` (as pthread_setname_np gave it).
int threads_named(const std::string& name);

}  // namespace dbc::testing
