#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace dbc::bench {

// Milliseconds taken by one call of `run`.
template <class Run>
double time_ms(Run&& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count();
}

inline double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0.0 : samples[samples.size() / 2];
}

// Times `ours` and `reference` in alternating rounds, so both see the same machine state, and
// prints the medians and their ratio. Returns the ratio.
template <class Ours, class Reference>
double compare(const char* name, int rounds, Ours&& ours, Reference&& reference) {
  std::vector<double> ours_ms;
  std::vector<double> reference_ms;
  for (int i = 0; i < rounds; ++i) {
    ours_ms.push_back(time_ms(ours));
    reference_ms.push_back(time_ms(reference));
  }
  double ratio = median(ours_ms) / median(reference_ms);
  std::printf("%s: ours %.3f ms, reference %.3f ms (median of %d), ratio %.3f\n", name, median(ours_ms),
              median(reference_ms), rounds, ratio);
  return ratio;
}

}  // namespace dbc::bench
