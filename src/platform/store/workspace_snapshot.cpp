// Writing and loading the workspace's snapshots; see snapshot_file.h for the file format.
#include <dirent.h>

#include <algorithm>

#include "platform/store/workspace.h"

namespace dbc::platform::store {
namespace {

// While running, a snapshot is written once this many changes, and a quarter of what the last
// snapshot held, are not covered yet; so a snapshot costs a bounded share of the work and the
// records left to read stay a fraction of the history. On close a smaller gap suffices.
constexpr std::uint64_t kSnapshotEvery = 10000;
constexpr std::uint64_t kSnapshotOnClose = 1000;

}  // namespace

void Workspace::note_applied(LogState& state, const RecordSpan& span) {
  std::uint64_t last = doc_.last_seq(state.cursor.header->actor);
  if (last == span.seq)
    state.applied = span;
  else if (last < span.seq)
    state.waiting.emplace(span.seq, span);
}

// Waiting records may have been applied since (a record of another log released them).
void Workspace::settle(LogState& state) {
  if (!state.cursor.header)
    return;
  std::uint64_t last = doc_.last_seq(state.cursor.header->actor);
  for (auto it = state.waiting.begin(); it != state.waiting.end() && it->first <= last;) {
    if (it->first == last)
      state.applied = it->second;
    it = state.waiting.erase(it);
  }
}

void Workspace::write_snapshot_if_due(bool closing) {
  // Only what our log holds may be covered: nothing pending, everything of ours saved.
  if (!own_fd_.valid() || doc_.has_pending() || saved_seq_ != doc_.last_seq(doc_.actor()))
    return;
  std::uint64_t due = closing ? kSnapshotOnClose : std::max(kSnapshotEvery, snapshot_covered_ / 4);
  if (doc_.change_count() < snapshot_covered_ + due)
    return;
  if (Status written = write_snapshot_now(); !written)
    problem(snapshot_name(doc_.actor()), written.error());
}

Status Workspace::write_snapshot() {
  if (Status flushed = flush(); !flushed)
    return flushed;
  if (!own_fd_.valid())
    return Error{"cannot write a snapshot without a log of our own"};
  // The flush may have written a snapshot of everything already.
  if (snapshot_covered_ == doc_.change_count())
    return {};
  return write_snapshot_now();
}

// Requires everything of ours saved. A failure is not retried before the next gap, so a full
// disk does not cost every frame.
Status Workspace::write_snapshot_now() {
  std::uint64_t covered = doc_.change_count();
  std::vector<LogPoint> points;
  for (auto& [name, state] : logs_) {
    settle(state);
    if (state.cursor.header && state.applied && state.applied->seq == doc_.last_seq(state.cursor.header->actor)) {
      const RecordSpan& s = *state.applied;
      points.push_back({name, state.cursor.header->actor, s.seq, s.start, s.end, s.hash});
    }
  }
  if (own_saved_ && own_saved_->seq == saved_seq_) {
    const RecordSpan& s = *own_saved_;
    points.push_back({own_name_, doc_.actor(), s.seq, s.start, s.end, s.hash});
  }
  std::string state = doc_.encode_snapshot();
  std::string prefix = encode_snapshot_prefix(covered, points, state);
  snapshot_covered_ = covered;
  return write_snapshot_file(folder_, snapshot_name(doc_.actor()), prefix, state);
}

void Workspace::load_snapshot() {
  std::vector<std::pair<SnapshotHeader, std::string>> candidates;
  if (DIR* dir = ::opendir(folder_.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (!is_snapshot_name(name))
        continue;
      Result<std::string> bytes = read_file_range(folder_ + "/" + name, 0, kSnapshotHeaderSize);
      Result<SnapshotHeader> header =
          bytes ? parse_snapshot_header(*bytes) : Result<SnapshotHeader>(std::move(bytes).take_error());
      if (header)
        candidates.emplace_back(*header, std::move(name));
      else
        problem(name, "snapshot ignored: " + header.error());
    }
    ::closedir(dir);
  }
  // The snapshot covering the most changes first; ties by name, so every replica picks alike.
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return a.first.covered != b.first.covered ? a.first.covered > b.first.covered : a.second < b.second;
  });
  for (const auto& [header, name] : candidates) {
    Status loaded = try_snapshot(name, header);
    if (loaded)
      return;
    problem(name, "snapshot ignored: " + loaded.error());
  }
}

// Loads one snapshot, after checking that each log it names still holds, at the place it names,
// the record of the last change it covers. A log that disagrees wins: the snapshot is dropped.
Status Workspace::try_snapshot(const std::string& name, const SnapshotHeader& header) {
  Result<std::string> body =
      read_file_range(folder_ + "/" + name, kSnapshotHeaderSize, header.body_size() + 1);
  if (!body)
    return std::move(body).take_error();
  std::string_view state;
  Result<std::vector<LogPoint>> points = parse_snapshot_body(header, *body, state);
  if (!points)
    return std::move(points).take_error();
  Result<crdt::Document> loaded = crdt::Document::decode_snapshot(state);
  if (!loaded)
    return std::move(loaded).take_error();
  std::map<std::string, LogState> resumed;
  for (const LogPoint& point : *points) {
    std::string path = folder_ + "/" + point.name;
    Result<std::string> head = read_file_range(path, 0, kHeaderSize);
    if (!head)
      continue;  // a missing or unreadable log: the snapshot is all there is of it
    Result<std::string> record = read_file_range(path, point.start, point.end - point.start);
    std::optional<LogHeader> log_header = parse_header(*head);
    ParsedRecords parsed = record ? parse_records(*record) : ParsedRecords{};
    bool agrees = log_header && log_header->actor == point.actor && parsed.payloads.size() == 1 &&
                  parsed.consumed == point.end - point.start &&
                  crdt::sha256(parsed.payloads[0]) == point.hash && loaded->last_seq(point.actor) == point.seq;
    if (!agrees)
      return Error{"it disagrees with " + point.name + "; reading the logs instead"};
    LogState& log = resumed[point.name];
    log.cursor.header = *log_header;
    log.cursor.offset = point.end;
    log.last_seq = point.seq;
    log.applied = RecordSpan{point.seq, point.start, point.end, point.hash};
  }
  doc_ = std::move(loaded).value();
  logs_ = std::move(resumed);
  snapshot_covered_ = doc_.change_count();
  return {};
}

}  // namespace dbc::platform::store
