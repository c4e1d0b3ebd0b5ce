#include "ratio_report.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace innkeep::bench {
namespace {

// Shows every run as the console does and keeps its time, in seconds so units never mix. With
// --benchmark_repetitions the median of the repetitions is kept, which one noisy run cannot move.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      // The median comes after the repetitions it summarises, and so replaces them.
      seconds[run.run_name.str()] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double, std::less<>> seconds;
};

bool ran(const RatioReporter& reporter, const Pair& pair) {
  return reporter.seconds.contains(pair.ours) || reporter.seconds.contains(pair.peer);
}

void print_peers(const RatioReporter& reporter, std::span<const Pair> pairs) {
  for (const Pair& pair : pairs) {
    if (!ran(reporter, pair)) continue;  // the filter left the pair out
    std::printf("peer %.*s: %.*s\n", static_cast<int>(pair.peer.size()), pair.peer.data(),
                static_cast<int>(pair.peer_does.size()), pair.peer_does.data());
  }
}

void print_ratios(const RatioReporter& reporter, std::span<const Pair> pairs) {
  int width = 0;
  for (const Pair& pair : pairs) width = std::max(width, static_cast<int>(pair.what.size()));
  for (const Pair& pair : pairs) {
    if (!ran(reporter, pair)) continue;
    auto ours = reporter.seconds.find(pair.ours);
    auto peer = reporter.seconds.find(pair.peer);
    bool have_ours = ours != reporter.seconds.end(), have_peer = peer != reporter.seconds.end();
    std::printf("%-*.*s  %.*s / %.*s: ", width, static_cast<int>(pair.what.size()), pair.what.data(),
                static_cast<int>(pair.ours.size()), pair.ours.data(), static_cast<int>(pair.peer.size()),
                pair.peer.data());
    if (have_ours && have_peer && peer->second > 0) {
      std::printf("%.2f\n", ours->second / peer->second);
    } else {
      std::string_view missing = have_ours ? pair.peer : pair.ours;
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

}  // namespace innkeep::bench
