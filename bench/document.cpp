// Workspace document benchmarks: opening a workspace of 1,000,000 text-edit changes from its
// snapshot (time and resident memory) and of 100,000 from its log alone, typing with the log synced
// to disk, one keystroke into a 1 MB editor text, and merging 10,000 remote changes. Each figure is
// printed beside a reference measured in the same run (the unavoidable part of the work, the same
// work without sync, or a plain std::string edit), with the ratio.
#include "platform/crdt/document.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/store/log_format.h"
#include "platform/store/snapshot_file.h"
#include "platform/store/workspace.h"

namespace {

namespace pd = dbc::platform::crdt;
namespace pp = dbc::platform::store;
using Clock = std::chrono::steady_clock;

// Returns process CPU time in ms, which counts every thread of the process but not time spent
// waiting. For example, tv_sec 2 and tv_nsec 500,000,000 give 2500 ms.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Takes the samples by value, so sorting leaves the caller's order alone. For an even count it
// picks the upper middle: 4 samples give index 2, the third smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Rounds the rank down: index floor(p * (n - 1)). For 20,000 flush samples at p = 0.99 this gives
// 0.99 * 19,999 = 19,799.01, so index 19,799.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void report(const char* what, double ours, const char* reference_name, double reference, const char* unit) {
  std::printf("%-44s ours %10.2f %s   %-34s %10.2f %s   ratio %6.2f\n", what, ours, unit, reference_name,
              reference, unit, reference > 0 ? ours / reference : 0.0);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A typing session: mostly single characters at a wandering cursor, some deletions.
void type_edits(pd::Document& doc, pd::ObjId text, int count, std::mt19937& rng, bool commit_each,
                pp::Workspace* ws) {
  std::size_t cursor = 0;
  for (int i = 0; i < count; ++i) {
    std::size_t length = doc.length(text).value();
    // One step in twenty jumps the cursor to a random place in [0, length]. The +1 lets it land
    // after the last character, for example anywhere from 0 to 5 in a 5-character text.
    if (rng() % 20 == 0)
      cursor = length == 0 ? 0 : rng() % (length + 1);
    cursor = std::min(cursor, length);
    // One step in ten is a backspace, removing the character before the cursor, but only when one
    // exists. Every other step inserts a random lowercase letter.
    if (rng() % 10 == 0 && cursor > 0) {
      (void)doc.splice_text(text, cursor - 1, 1, "");
      --cursor;
    } else {
      char c = static_cast<char>('a' + rng() % 26);
      (void)doc.splice_text(text, cursor, 0, std::string_view(&c, 1));
      ++cursor;
    }
    // With a workspace, every keystroke is flushed and `commit_each` is ignored. Without one,
    // `commit_each` decides whether each edit is committed on its own.
    if (ws != nullptr) {
      (void)ws->flush();
    } else if (commit_each) {
      doc.commit();
    }
  }
}

// Writes 100,000 flushed changes, then compares opening the folder from its logs alone with simply
// reading, checking and hashing those log bytes.
void bench_open(const std::string& folder) {
  constexpr int kChanges = 100000;
  std::mt19937 rng(7);
  {
    // Scoped so that this workspace is destroyed before the folder is listed and reopened.
    auto ws = pp::Workspace::open(folder);
    if (!ws) {
      std::fprintf(stderr, "%s\n", ws.error().c_str());
      return;
    }
    pd::Document& doc = (*ws)->doc();
    pd::ObjId editor = doc.put_object(pd::Document::root(), "editor", pd::ObjType::Map).value();
    pd::ObjId text = doc.put_object(editor, "sql", pd::ObjType::Text).value();
    (void)(*ws)->flush();
    // The setup flush plus kChanges - 1 flushed keystrokes makes kChanges flushes in all.
    type_edits(doc, text, kChanges - 1, rng, true, ws->get());
  }
  std::string log_path;
  std::uintmax_t log_bytes = 0;
  // Sums the sizes of all .log files for the per-change figure. `log_path` keeps the last one
  // listed, and that file is what the reference reads.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".log")
      continue;
    log_path = entry.path().string();
    log_bytes += entry.file_size();
  }

  std::vector<double> ours;
  std::vector<double> ours_cpu;
  std::size_t text_length = 0;
  for (int run = 0; run < 5; ++run) {
    // Each run closes with a snapshot; this figure is the open without one.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() != ".log")
        std::filesystem::remove(entry.path());
    }
    auto start = Clock::now();
    double cpu_start = cpu_ms();
    auto ws = pp::Workspace::open(folder);
    ours.push_back(micros_since(start) / 1000.0);
    ours_cpu.push_back(cpu_ms() - cpu_start);
    // Despite its name, this holds the change count of the last open, printed as changes applied.
    text_length = ws ? (*ws)->doc().change_count() : 0;
  }
  std::vector<double> reference;
  std::vector<double> reference_cpu;
  for (int run = 0; run < 5; ++run) {
    auto start = Clock::now();
    double cpu_start = cpu_ms();
    std::string bytes = read_file(log_path);
    // Skips the log header, then hashes each record payload. Adding the first hash byte gives the
    // work a result.
    pp::ParsedRecords records = pp::parse_records(std::string_view(bytes).substr(pp::kHeaderSize));
    std::size_t sum = 0;
    for (std::string_view payload : records.payloads)
      sum += pd::sha256(payload)[0];
    reference.push_back(micros_since(start) / 1000.0);
    reference_cpu.push_back(cpu_ms() - cpu_start);
    // Reading the sum after the loop gives the hashing a use. The branch is not meant to print
    // anything.
    if (sum == 1)
      std::puts("");
  }
  std::printf("open: %zu changes applied; log %ju bytes, %.1f bytes per change (record framing included)\n",
              text_length, log_bytes, static_cast<double>(log_bytes) / kChanges);
  report("open workspace, 100k changes, no snapshot", median(ours), "read+CRC+SHA-256 of the log",
         median(reference), "ms");
  report("  the same in CPU time (shared machines)", median(ours_cpu), "read+CRC+SHA-256, CPU time",
         median(reference_cpu), "ms");
}

// A field of /proc/self/status ("VmRSS", "VmHWM") in MiB.
double status_mib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // Tests for the prefix "Field:". For the line "VmRSS:   123456 kB", stod skips the spaces,
    // stops at " kB", and 123456 / 1024 gives 120.6 MiB. A field that is missing returns 0.
    if (line.rfind(field + ":", 0) == 0)
      return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

// Runs `body` in a child process, so the memory it reports is its own.
template <class F>
void in_child(F body) {
  // Flushes stdout before fork, so text still in the buffer is not printed again by the child that
  // inherits it.
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    // _exit skips stdio's own flushing at exit, so the child flushes first or its output would be
    // lost.
    std::fflush(stdout);
    ::_exit(0);
  }
  // Waiting makes the children run one after another. Their exit status is not examined.
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// What any open of the folder must do at least: read the snapshot covering the most changes
// and check its CRC, then read the records after it and check and hash each.
std::size_t read_snapshot_and_tail(const std::string& folder) {
  std::vector<pp::LogPoint> points;
  std::uint64_t best = 0;
  std::size_t sum = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".snapshot")
      continue;
    std::string bytes = read_file(entry.path().string());
    auto header = pp::parse_snapshot_header(bytes);
    std::string_view state;
    auto body = header ? pp::parse_snapshot_body(
                             *header, std::string_view(bytes).substr(pp::kSnapshotHeaderSize), state)
                       : dbc::Result<std::vector<pp::LogPoint>>(dbc::Error{"no header"});
    // Only snapshots whose body parses are considered. With `>=`, a later entry in directory order
    // wins a tie in `covered`.
    if (body && header->covered >= best) {
      best = header->covered;
      points = *body;
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".log")
      continue;
    std::uint64_t offset = pp::kHeaderSize;
    // Each log is read from the end point the chosen snapshot records for that file name. A log
    // the snapshot does not name is read from just past its header, and UINT64_MAX reads to the
    // end.
    for (const pp::LogPoint& point : points) {
      if (point.name == entry.path().filename().string())
        offset = point.end;
    }
    auto bytes = pp::read_file_range(entry.path().string(), offset, UINT64_MAX);
    for (std::string_view payload : pp::parse_records(*bytes).payloads)
      sum += pd::sha256(payload)[0];
  }
  return sum;
}

// A workspace of a million typed changes: the writer's memory, then opening from its snapshot
// plus a tail of records written after it, against reading those same bytes.
void bench_large(const std::string& folder) {
  // Three children run in turn: one writes the bulk, one adds a tail, and one measures opens and
  // memory, so each reports only its own resident memory.
  constexpr int kChanges = 1000000;
  constexpr int kTail = 900;  // fewer than a closing replica writes a snapshot for
  // ws is a local of the lambda, so it is destroyed when body() returns, before the child calls
  // _exit.
  in_child([&] {
    std::mt19937 rng(13);
    auto start = Clock::now();
    auto ws = pp::Workspace::open(folder);
    pd::Document& doc = (*ws)->doc();
    pd::ObjId text = doc.put_object(pd::Document::root(), "sql", pd::ObjType::Text).value();
    (void)(*ws)->flush();
    // kChanges - kTail - 1 flushed edits plus the setup flush, before the tail is added.
    type_edits(doc, text, kChanges - kTail - 1, rng, true, ws->get());
    std::printf("large: wrote %zu changes in %.1f s; writer resident %.1f MiB, peak %.1f MiB\n",
                doc.change_count(), micros_since(start) / 1e6, status_mib("VmRSS"), status_mib("VmHWM"));
  });
  in_child([&] {
    std::mt19937 rng(17);
    auto ws = pp::Workspace::open(folder);
    pd::Document& doc = (*ws)->doc();
    // Reopens the existing text through the root key "sql" instead of creating a new one.
    pd::ObjId text = std::get<pd::ObjRef>(*doc.get(pd::Document::root(), "sql").value()).id;
    type_edits(doc, text, kTail, rng, true, ws->get());
  });
  std::uintmax_t snapshot_bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".snapshot")
      snapshot_bytes += entry.file_size();
  }
  in_child([&] {
    std::vector<double> ours;
    std::vector<double> ours_cpu;
    std::vector<double> floor;
    std::vector<double> floor_cpu;
    std::size_t count = 0;
    std::unique_ptr<pp::Workspace> kept;
    for (int run = 0; run < 3; ++run) {
      // The previous workspace is released before the clock starts, so its close is not timed.
      // After the loop, `kept` holds the last one open while memory is read.
      kept.reset();
      auto start = Clock::now();
      double cpu_start = cpu_ms();
      auto ws = pp::Workspace::open(folder);
      ours.push_back(micros_since(start) / 1000.0);
      ours_cpu.push_back(cpu_ms() - cpu_start);
      count = ws ? (*ws)->doc().change_count() : 0;
      kept = ws ? std::move(ws).value() : nullptr;
    }
    double resident = status_mib("VmRSS");
    double peak = status_mib("VmHWM");
    for (int run = 0; run < 3; ++run) {
      auto start = Clock::now();
      double cpu_start = cpu_ms();
      std::size_t sum = read_snapshot_and_tail(folder);
      floor.push_back(micros_since(start) / 1000.0);
      floor_cpu.push_back(cpu_ms() - cpu_start);
      if (sum == 1)
        std::puts("");
    }
    std::printf("large: %zu changes; snapshot %ju bytes (%.1f per change)\n", count, snapshot_bytes,
                static_cast<double>(snapshot_bytes) / static_cast<double>(count));
    report("open 1M changes from snapshot + 900 records", median(ours), "read+CRC+SHA-256 of snapshot+tail",
           median(floor), "ms");
    report("  the same in CPU time (shared machines)", median(ours_cpu), "read+CRC+SHA-256, CPU time",
           median(floor_cpu), "ms");
    std::printf("resident with 1M changes open: %.1f MiB (peak %.1f MiB, %.0f bytes per change)\n", resident,
                peak, resident * 1048576.0 / static_cast<double>(count));
  });
}

// Typing with a flush per keystroke, the own log synced to disk in the background, against the
// same typing without sync; then closing, which waits for the last sync.
void bench_sync(const std::string& folder) {
  constexpr int kKeystrokes = 20000;
  struct Run {
    std::vector<double> typing_ms;
    std::vector<double> close_ms;
    std::vector<double> flush_us;
  };
  // Each run starts from an empty folder and always appends at the end of the text. Each flush is
  // timed on its own, and close is timed as the reset that destroys the workspace.
  auto type_into_workspace = [&](bool sync, Run& run) {
    std::filesystem::remove_all(folder);
    pp::WorkspaceOptions options;
    options.sync = sync;
    auto ws = pp::Workspace::open(folder, options);
    if (!ws) {
      std::fprintf(stderr, "%s\n", ws.error().c_str());
      return;
    }
    std::mt19937 rng(3);
    pd::Document& doc = (*ws)->doc();
    pd::ObjId text = doc.put_object(pd::Document::root(), "sql", pd::ObjType::Text).value();
    auto start = Clock::now();
    for (int i = 0; i < kKeystrokes; ++i) {
      char c = static_cast<char>('a' + rng() % 26);
      (void)doc.splice_text(text, doc.length(text).value(), 0, std::string_view(&c, 1));
      auto flush_start = Clock::now();
      (void)(*ws)->flush();
      run.flush_us.push_back(micros_since(flush_start));
    }
    run.typing_ms.push_back(micros_since(start) / 1000.0);
    start = Clock::now();
    ws->reset();
    run.close_ms.push_back(micros_since(start) / 1000.0);
  };
  Run synced;
  Run unsynced;
  // Synced and unsynced runs alternate so that both see the same machine state.
  for (int i = 0; i < 5; ++i) {
    type_into_workspace(true, synced);
    type_into_workspace(false, unsynced);
  }
  std::filesystem::remove_all(folder);
  report("20k keystrokes, flush each, synced (median)", median(synced.typing_ms), "the same without sync",
         median(unsynced.typing_ms), "ms");
  report("  one flush, synced (p99)", percentile(synced.flush_us, 0.99), "one flush without sync (p99)",
         percentile(unsynced.flush_us, 0.99), "us");
  report("  closing after typing, synced (median)", median(synced.close_ms), "closing without sync",
         median(unsynced.close_ms), "ms");
}

void bench_keystroke() {
  constexpr std::size_t kTextSize = 1 << 20;
  std::mt19937 rng(11);
  std::string base(kTextSize, 'x');
  // 1 MiB of 'x' with a line break every 61 bytes, which gives lines of 60 characters.
  for (std::size_t i = 0; i < base.size(); i += 61)
    base[i] = '\n';
  pd::Document doc;
  pd::ObjId text = doc.put_object(pd::Document::root(), "sql", pd::ObjType::Text).value();
  (void)doc.splice_text(text, 0, 0, base);
  doc.commit();
  // Some history first, so the text holds tombstones and many blocks as a real one would.
  type_edits(doc, text, 2000, rng, true, nullptr);

  std::vector<double> ours;
  std::vector<double> reference;
  // A copy taken after the history. Every insert below goes into both, so positions in `plain`
  // stay valid in the document.
  std::string plain = doc.text(text).value();
  for (int i = 0; i < 5000; ++i) {
    // The position is drawn from [0, size], so inserting at the very end is possible.
    std::size_t pos = rng() % (plain.size() + 1);
    auto start = Clock::now();
    (void)doc.splice_text(text, pos, 0, "k");
    doc.commit();
    ours.push_back(micros_since(start));
    start = Clock::now();
    plain.insert(pos, 1, 'k');
    reference.push_back(micros_since(start));
  }
  report("keystroke splice+commit, 1 MB text (median)", median(ours), "std::string insert, same positions",
         median(reference), "us");
  report("keystroke splice+commit, 1 MB text (p99)", percentile(ours, 0.99), "std::string insert (p99)",
         percentile(reference, 0.99), "us");
  std::vector<double> diffed;
  for (int i = 0; i < 20; ++i) {
    // Only `plain` is edited here. The whole new text then goes to splice_text_diffed to bring the
    // document level with it.
    plain.insert(rng() % plain.size(), 1, 'd');
    auto start = Clock::now();
    (void)pd::splice_text_diffed(doc, text, plain);
    doc.commit();
    diffed.push_back(micros_since(start));
  }
  std::vector<double> copies;
  for (int i = 0; i < 20; ++i) {
    auto start = Clock::now();
    std::string copy = plain;
    // Adds copy.size() == 1, normally 0, so that the copy has a use.
    copies.push_back(micros_since(start) + static_cast<double>(copy.size() == 1));
  }
  report("splice_text_diffed of whole 1 MB text", median(diffed), "copy of the 1 MB std::string",
         median(copies), "us");
}

void bench_merge() {
  constexpr int kChanges = 10000;
  std::mt19937 rng(5);
  pd::Document writer;
  pd::ObjId text = writer.put_object(pd::Document::root(), "sql", pd::ObjType::Text).value();
  writer.commit();
  // One initial commit plus 10,000 committed keystrokes from the writer.
  type_edits(writer, text, kChanges, rng, true, nullptr);
  std::vector<std::string> changes;
  // Keeps each change's encoded bytes, which are replayed into fresh readers.
  for (const pd::Change& change : writer.changes())
    changes.push_back(change.bytes);

  auto run = [&](bool reversed) {
    pd::Document reader;
    auto start = Clock::now();
    // Reverse order hands a reader each change before the ones it follows. The equality check
    // below reports if the two replicas' texts differ.
    if (reversed) {
      for (auto it = changes.rbegin(); it != changes.rend(); ++it)
        (void)reader.apply_encoded(*it);
    } else {
      for (const std::string& bytes : changes)
        (void)reader.apply_encoded(bytes);
    }
    double ms = micros_since(start) / 1000.0;
    auto held = reader.get(pd::Document::root(), "sql");
    bool same = held.ok() && held->has_value() &&
                reader.text(std::get<pd::ObjRef>(**held).id).value() == writer.text(text).value();
    if (!same) {
      std::fputs("merge benchmark: replicas differ\n", stderr);
    }
    return ms;
  };
  std::vector<double> ours;
  std::vector<double> reversed;
  std::vector<double> reference;
  for (int i = 0; i < 5; ++i) {
    ours.push_back(run(false));
    reversed.push_back(run(true));
    auto start = Clock::now();
    std::size_t ops = 0;
    for (const std::string& bytes : changes)
      ops += pd::decode_change(bytes)->ops.size();
    reference.push_back(micros_since(start) / 1000.0);
    if (ops == 0)
      std::puts("");
  }
  report("merge 10k remote changes, causal order", median(ours), "decode+hash the 10k changes",
         median(reference), "ms");
  report("merge 10k remote changes, reverse order", median(reversed), "decode+hash the 10k changes",
         median(reference), "ms");
}

}  // namespace

int main() {
  // One folder per run: benchmarks started at the same time must not share files.
  std::string folder =
      (std::filesystem::temp_directory_path() / ("dbc-bench-document-" + std::to_string(::getpid())))
          .string();
  // bench_large and bench_open each build a workspace in this folder, so it is emptied before
  // each. The keystroke and merge benchmarks use in-memory documents only.
  std::filesystem::remove_all(folder);
  bench_large(folder);
  std::filesystem::remove_all(folder);
  bench_open(folder);
  std::filesystem::remove_all(folder);
  bench_sync(folder);
  bench_keystroke();
  bench_merge();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // On Linux ru_maxrss is in kilobytes. RUSAGE_SELF excludes the forked children, whose memory
  // bench_large prints itself.
  std::printf("peak resident memory: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
