// Summing up paired rounds of a benchmark program: the figures of one side,
// and the ratio of ours to theirs taken round by round, so each ratio
// compares two runs made under the same load of the machine.
#pragma once

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace quorsql::bench {

struct Spread {
  double median = 0, min = 0, max = 0;
};

// REQUIRES: `v` not empty.
inline Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  const double m = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {m, v.front(), v.back()};
}

// The machine's load averages over 1, 5 and 15 minutes, as the kernel gives
// them ("0.42 0.30 0.21"), so every ratio says how busy the machine was.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(in >> one >> five >> fifteen)) return "unknown";
  return one + " " + five + " " + fifteen;
}

// Prints "ratio <name> <median> min=<> max=<> rounds=<n> load=<1 5 15 min>"
// of ours[i] / theirs[i].
// REQUIRES: both of the same, non-zero length.
inline void print_paired_ratio(const std::string& name, const std::vector<double>& ours,
                               const std::vector<double>& theirs) {
  std::vector<double> r;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
    if (theirs[i] > 0) r.push_back(ours[i] / theirs[i]);
  if (r.empty()) return;
  const Spread s = spread(r);
  std::printf("ratio %s %.3f min=%.3f max=%.3f rounds=%zu load=\"%s\"\n", name.c_str(), s.median,
              s.min, s.max, r.size(), load_average().c_str());
}

}  // namespace quorsql::bench
