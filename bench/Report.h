// SPDX-License-Identifier: MIT
// The report after a run: every figure of the table with its floor, both
// sides, the median ratio and a verdict against its target.
#ifndef KARVEL_BENCH_REPORT_H
#define KARVEL_BENCH_REPORT_H

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace KarvelBench {

/// Passes the medians and spreads to the console and keeps, per benchmark,
/// the time per iteration and the counters of every repetition.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
  // Plain text: the output lands in logs and docs/performance.md.
  CollectingReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run> &runs) override;

  /// Median seconds per iteration over the repetitions; -1 without any.
  double Seconds(const std::string &name) const;
  /// Median of a counter over the repetitions; -1 without any.
  double Counter(const std::string &name, const std::string &counter) const;
  /// Why a benchmark that ran has no figures (its error); empty otherwise.
  std::string Failure(const std::string &name) const;

private:
  struct Samples {
    std::vector<double> seconds;
    std::map<std::string, std::vector<double>> counters;
  };
  std::map<std::string, Samples> results;
  std::map<std::string, std::string> failures;
};

/// Prints the table; returns the number of targets missed.
int PrintReport(const CollectingReporter &results, std::ostream &out);

} // namespace KarvelBench

#endif // KARVEL_BENCH_REPORT_H
