#pragma once

#include <string>

namespace dbc::worker::testing {

// A statement on the sample that runs long enough to be interrupted (tens of millions of steps)
// yet ends by itself when nothing interrupts it.
inline std::string long_running_query(long long steps = 30'000'000) {
  return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(steps) +
         ") SELECT count(*) FROM c";
}

}  // namespace dbc::worker::testing
