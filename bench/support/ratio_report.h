#pragma once
// Every benchmark runs beside a peer doing the same work in the same run; what it reports in
// the end is how long ours takes against the peer, one line per pair.
#include <span>
#include <string_view>
#include <vector>

namespace innkeep::bench {

// Two registered benchmarks doing the same work, named as the console lists them (with
// "/real_time" and the like), a few words saying what that work is, and how the peer does it.
// They are compared by their real times, or by a counter both report (a percentile of their
// latencies, say) when `counter` names one.
struct Pair {
  std::string_view what;
  std::string_view ours;
  std::string_view peer;
  std::string_view peer_does;
  std::string_view counter = {};
};

// Runs the benchmarks the command line selects, then prints what each peer does and "what
// ours / peer: ratio" of the adjusted real times or the counters (the medians, when repetitions
// are asked for) for every pair that ran, the ratios last; a pair only half of which ran says so. Returns
// the process's exit status: 1 when the command line holds an argument nobody knows.
int run_and_report(int argc, char** argv, std::span<const Pair> pairs);

// The command line with defaults before its own arguments, so that those win: `repetitions`
// repetitions, interleaved at random, only their aggregates reported. For benchmarks whose times
// hang on how soon the scheduler runs a woken thread or process, which varies with the machine's
// load. Called once: the defaults' text lives as long as the program.
std::vector<char*> with_interleaved_repetitions(int argc, char** argv, int repetitions = 9);

}  // namespace innkeep::bench
