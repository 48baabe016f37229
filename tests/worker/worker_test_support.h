#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "worker/protocol.h"

namespace dbc::worker::testing {

// A statement on the sample that runs `steps` recursion steps (long enough to be interrupted with
// millions) yet ends by itself when nothing interrupts it.
inline std::string long_running_query(long long steps) {
  return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(steps) +
         ") SELECT count(*) FROM c";
}

// The row counts of the catalog carried by the last reply that carried one (replies in arrival
// order; counts taken beside the worker may arrive after later replies).
inline const RowCounts* counts_of_last_catalog(const std::vector<WorkerReply>& replies) {
  std::uint64_t catalog_id = 0;
  for (const WorkerReply& reply : replies) {
    if (const auto* connected = std::get_if<Connected>(&reply))
      catalog_id = connected->catalog_id;
    if (const auto* finished = std::get_if<QueryFinished>(&reply); finished != nullptr && finished->catalog)
      catalog_id = finished->catalog_id;
  }
  for (const WorkerReply& reply : replies) {
    const auto* counts = std::get_if<RowCounts>(&reply);
    if (counts != nullptr && counts->catalog_id == catalog_id)
      return counts;
  }
  return nullptr;
}

// The count a RowCounts reply carries for table `name`.
inline std::optional<std::int64_t> counted(const RowCounts& reply, const std::string& name) {
  for (const model::TableCount& table : reply.counts) {
    if (table.name == name)
      return table.row_count;
  }
  ADD_FAILURE() << name << " was not counted";
  return std::nullopt;
}

}  // namespace dbc::worker::testing
