#include "ratio_report.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace innkeep::bench {
namespace {

// Shows every run as the console does and keeps its time, in seconds so units never mix, and its
// counters. With --benchmark_repetitions the median of the repetitions is kept, which one noisy
// run cannot move.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      // The median comes after the repetitions it summarises, and so replaces them.
      std::string name = run.run_name.str();
      values[{name, ""}] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      for (const auto& [counter, value] : run.counters) values[{name, counter}] = value.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // By run and counter name; the empty counter name is the real time.
  std::map<std::pair<std::string, std::string>, double, std::less<>> values;

  const double* value(std::string_view run, std::string_view counter) const {
    auto found = values.find(std::pair<std::string, std::string>(run, counter));
    return found == values.end() ? nullptr : &found->second;
  }
};

bool ran(const RatioReporter& reporter, const Pair& pair) {
  return reporter.value(pair.ours, "") != nullptr || reporter.value(pair.peer, "") != nullptr;
}

void print_peers(const RatioReporter& reporter, std::span<const Pair> pairs) {
  for (size_t i = 0; i < pairs.size(); ++i) {
    const Pair& pair = pairs[i];
    if (!ran(reporter, pair)) continue;  // the filter left the pair out
    auto said = [&](const Pair& earlier) { return earlier.peer == pair.peer && ran(reporter, earlier); };
    if (std::any_of(pairs.begin(), pairs.begin() + static_cast<ptrdiff_t>(i), said)) continue;  // once per peer
    std::printf("peer %.*s: %.*s\n", static_cast<int>(pair.peer.size()), pair.peer.data(),
                static_cast<int>(pair.peer_does.size()), pair.peer_does.data());
  }
}

void print_ratios(const RatioReporter& reporter, std::span<const Pair> pairs) {
  int width = 0;
  for (const Pair& pair : pairs) width = std::max(width, static_cast<int>(pair.what.size()));
  for (const Pair& pair : pairs) {
    if (!ran(reporter, pair)) continue;
    const double* ours = reporter.value(pair.ours, pair.counter);
    const double* peer = reporter.value(pair.peer, pair.counter);
    std::printf("%-*.*s  %.*s / %.*s: ", width, static_cast<int>(pair.what.size()), pair.what.data(),
                static_cast<int>(pair.ours.size()), pair.ours.data(), static_cast<int>(pair.peer.size()),
                pair.peer.data());
    if (ours != nullptr && peer != nullptr && *peer > 0) {
      std::printf("%.2f\n", *ours / *peer);
    } else {
      std::string_view missing = ours != nullptr ? pair.peer : pair.ours;
      std::printf("no ratio, %.*s has no time\n", static_cast<int>(missing.size()), missing.data());
    }
  }
}

}  // namespace

int run_and_report(int argc, char** argv, std::span<const Pair> pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_peers(reporter, pairs);
  print_ratios(reporter, pairs);
  return 0;
}

std::vector<char*> with_interleaved_repetitions(int argc, char** argv, int repetitions) {
  static std::string count;
  count = "--benchmark_repetitions=" + std::to_string(repetitions);
  static char interleaved[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  std::vector<char*> arguments{argv[0], count.data(), interleaved, aggregates};
  arguments.insert(arguments.end(), argv + 1, argv + argc);
  return arguments;
}

}  // namespace innkeep::bench
