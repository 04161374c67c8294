// SPDX-License-Identifier: MIT
#include "Report.h"

#include "Figures.h"
#include "Statistics.h"

#include <algorithm>
#include <cstdio>

namespace KarvelBench {

namespace {

// Gathers benchmark results as they are reported and afterwards prints them as tables with a
// verdict per figure. CollectingReporter must have seen the runs before PrintReport reads it;
// PrintReport then goes section by section, and each row looks up its medians by benchmark name
// and adds to one shared Tally. A negative number stands for "no value" throughout: the lookups
// return -1, and this formatter turns anything negative, and NaN too, into "-".
std::string Format(const char *format, double value) {
  if (!(value >= 0))
    return "-";
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A value in the figure's unit: microseconds with two decimals, counts whole.
std::string Value(const Figure &figure, double value) {
  return Format(std::string(figure.unit) == "us" ? "%.2f" : "%.0f", value);
}

// Only timed figures with a size have a rate. 1 MiB in 500 us gives 1048576 / 500 * 1e6 / 1048576
// = 2000.0 MiB/s. The test on `micros` catches both a missing value and a division by zero.
std::string Rate(const Figure &figure, double micros) {
  if (figure.bytes <= 0 || std::string(figure.unit) != "us" || micros <= 0)
    return "-";
  return Format("%.1f",
                static_cast<double>(figure.bytes) / micros * 1e6 / (1 << 20));
}

// Small ratios get a third decimal, so 0.034 reads "0.034x" and not "0.03x". A missing ratio of -1
// takes the first format too, but Format still prints "-".
std::string Ratio(double ratio) {
  return Format(ratio < 0.1 ? "%.3fx" : "%.2fx", ratio);
}

// One instance runs through all sections; `missed` becomes PrintReport's result.
struct Tally {
  int met = 0;
  int missed = 0;
  int unmeasured = 0;
};

// A floor is itself a benchmark, found by name, and is read either from one of its counters or
// from its time per iteration. If it did not run, -1 s becomes -1e6 us, which still prints as "-".
std::string FloorText(const CollectingReporter &results, const Figure &figure) {
  const std::string floor = FloorName(figure.floor, figure.bytes);
  if (floor.empty())
    return "-";
  if (const char *counter = FloorCounter(figure.floor))
    return Format("%.0f", results.Counter(floor, counter));
  return Format("%.2f", results.Seconds(floor) * 1e6);
}

// Why a figure has no ratio: its needs, its error, or a filter that left it
// out.
std::string Unmeasured(const CollectingReporter &results,
                       const Figure &figure) {
  const std::string missing = WhyMissing(figure.needs);
  if (!missing.empty())
    return "skipped: " + missing;
  const std::string failure = results.Failure(figure.name);
  return failure.empty() ? "not run" : "failed: " + failure;
}

std::string Verdict(const CollectingReporter &results, const Figure &figure,
                    double subject, double ratio, Tally &tally) {
  if (subject < 0) {
    // Adds 1 only for a figure with a target, so figures shown for information do not count as
    // unmeasured.
    tally.unmeasured += figure.target > 0;
    return Unmeasured(results, figure);
  }
  if (figure.target <= 0)
    return "-";
  // Lower is better, and a ratio equal to the target still meets it.
  const bool met = ratio <= figure.target;
  ++(met ? tally.met : tally.missed);
  std::string verdict = met ? "met" : "MISSED";
  // The inverse reads more easily for targets below 1: a ratio of 0.05 adds "(20x faster)". It is
  // added to a missed target as well.
  if (figure.section == Section::Gdbserver && figure.target < 1)
    verdict += " (" + Format("%.0f", 1 / ratio) + "x faster)";
  return verdict;
}

void PrintRow(const CollectingReporter &results, const Figure &figure,
              Tally &tally, std::ostream &out) {
  // This suffix selects one set of counters, so a benchmark that publishes several sets can feed
  // several rows.
  const std::string set = figure.counters;
  const double reference = results.Counter(figure.name, CounterReference + set);
  const double subject = results.Counter(figure.name, CounterSubject + set);
  // The median of the per-repetition ratios, which can differ from the quotient of the two
  // medians. References 10, 20, 40 with subjects 30, 10, 20 have medians of 20 and 20, yet the
  // ratios 3, 0.5, 0.5 give 0.50x.
  const double ratio = results.Counter(figure.name, CounterRatio + set);
  const std::string label =
      std::string(figure.label) + (std::string(figure.unit) == "us"
                                       ? ""
                                       : " (" + std::string(figure.unit) + ")");
  char line[512];
  // The temporary strings live until snprintf returns, so their c_str() pointers stay valid.
  // Verdict updates the tally as it is evaluated, so a figure must be printed exactly once. Text
  // beyond 511 characters is cut off.
  std::snprintf(line, sizeof line,
                "| %-48s | %9s | %10s | %10s | %8s | %8s | %7s | %7s | %s |",
                label.c_str(), FloorText(results, figure).c_str(),
                Value(figure, reference).c_str(),
                Value(figure, subject).c_str(), Rate(figure, reference).c_str(),
                Rate(figure, subject).c_str(), Ratio(ratio).c_str(),
                figure.target > 0 ? ("<= " + Ratio(figure.target)).c_str()
                                  : "-",
                Verdict(results, figure, subject, ratio, tally).c_str());
  out << line << "\n";
}

void PrintSection(const CollectingReporter &results, Section section,
                  Tally &tally, std::ostream &out) {
  const SectionInfo &info = Describe(section);
  out << "\n" << info.title << "\n\n";
  // Markdown header whose nine columns must stay in step with the format string in PrintRow.
  out << "| figure | floor TCP | " << info.reference << " | " << info.subject
      << " | " << info.reference << " MiB/s | " << info.subject
      << " MiB/s | ratio | target | verdict |\n"
      << "|---|---|---|---|---|---|---|---|---|\n";
  for (const Figure &figure : Figures())
    if (figure.section == section)
      PrintRow(results, figure, tally, out);
}

} // namespace

void CollectingReporter::ReportRuns(const std::vector<Run> &runs) {
  // With repetitions the console shows only the median and spread of each
  // benchmark; the report is built from every repetition.
  std::vector<Run> shown;
  for (const Run &run : runs)
    if (run.run_type == Run::RT_Aggregate &&
        (run.aggregate_name == "median" || run.aggregate_name == "cv"))
      shown.push_back(run);
  const bool repeated = std::any_of(runs.begin(), runs.end(),
                                    [](auto &r) { return r.repetitions > 1; });
  // Without repetitions, or when this call holds no median or cv, the console gets the runs as
  // they came.
  if (!repeated || shown.empty())
    shown = runs;
  ConsoleReporter::ReportRuns(shown);
  for (const Run &run : runs) {
    const std::string name = run.benchmark_name();
    if (run.error_occurred) {
      // Kept under the same key as the samples, so that Unmeasured can find the reason by the
      // figure's name.
      failures[run.run_name.function_name] = run.error_message;
      continue;
    }
    // Aggregates would mix medians and spreads into the samples, and zero iterations would divide
    // by zero below.
    if (run.run_type != Run::RT_Iteration || run.iterations == 0)
      continue;
    // The function name carries no repetition suffix, so all repetitions of a benchmark add to one
    // entry.
    Samples &samples = results[run.run_name.function_name];
    samples.seconds.push_back(run.real_accumulated_time /
                              static_cast<double>(run.iterations));
    for (const auto &counter : run.counters)
      samples.counters[counter.first].push_back(counter.second.value);
  }
}

double CollectingReporter::Seconds(const std::string &name) const {
  auto found = results.find(name);
  return found == results.end() ? -1 : Median(found->second.seconds);
}

double CollectingReporter::Counter(const std::string &name,
                                   const std::string &counter) const {
  auto found = results.find(name);
  if (found == results.end())
    return -1;
  auto values = found->second.counters.find(counter);
  // An unknown counter gives the same -1 as an unknown benchmark, so callers need a single test.
  return values == found->second.counters.end() ? -1 : Median(values->second);
}

std::string CollectingReporter::Failure(const std::string &name) const {
  auto found = failures.find(name);
  return found == failures.end() ? std::string() : found->second;
}

int PrintReport(const CollectingReporter &results, std::ostream &out) {
  Tally tally;
  out << "\nMedians of this run's repetitions: times in microseconds per "
         "call, rates in MiB/s; ratio = subject / reference, per repetition."
      << "\n";
  // Sets the order of the tables; a figure is printed and tallied only if its section is listed
  // here.
  for (Section section : {Section::BareIce, Section::Gdbserver,
                          Section::SimMemory, Section::SimHost, Section::Tools})
    PrintSection(results, section, tally, out);
  out << "\n"
      << tally.met << " targets met, " << tally.missed << " missed, "
      << tally.unmeasured << " not measured\n";
  // Unmeasured targets are printed above but do not add to the result.
  return tally.missed;
}

} // namespace KarvelBench
