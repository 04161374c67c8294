// SPDX-License-Identifier: MIT
// Figures of a lab beyond one trace tool, every side a real process through
// the real library on loopback (see Lab.h), printed as Markdown tables:
//   tools      1, 50 and 200 trace-tool processes reading 4 B from 8 CPUs
//              of one debugger: the sample's fixed pool against a pool
//              growing from 4 to 64 threads;
//   lookup     a trace tool's first NewTargetAdapter through an IceGrid
//              registry against a direct one;
//   tls        IceSSL against TCP: 4 B and 64 KiB reads, the first
//              NewTargetAdapter with its connection, and Ice alone making
//              the communicator, a first connection and another;
//   resume     a resume's pre-run and run events through karvel-events
//              --publish and IceStorm against straight to karvel-events;
//   icestorm   a burst of 25,000 events to 1, 10 and 50 karvel-events --topic
//              subscribers of one icebox: how many are dropped.
// Paired figures alternate their two sides round by round, the first side
// turning each round, so that both see the same moment of a shared
// machine's load; a ratio is subject / reference per round, and the tables
// give medians over the rounds.
//
//   karvel_deployment_bench [--rounds N] [FIGURE...]   (default: all)
#include "Lab.h"
#include "Statistics.h"
#include "TestSupport.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace KarvelBench {
namespace {

using Clock = std::chrono::steady_clock;
using KarvelTest::PickFreePort;
using KarvelTest::SampleConfig;

int Rounds = 9;
constexpr int DebuggerCpus = 8;

// Rounds and their medians

/// One side's figures of one round, by name, in the order first set.
struct Sample {
  std::vector<std::pair<std::string, double>> values;
  void Set(const std::string &name, double value) {
    values.emplace_back(name, value);
  }
};

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, value >= 100 || value == 0 ? "%.0f" : "%.1f",
                value);
  return text;
}

/// Runs `rounds` rounds of both sides, alternating which goes first, and
/// prints each figure's medians and the median of its per-round ratios.
void Paired(const std::string &title, const std::string &referenceName,
            const std::string &subjectName,
            const std::function<Sample()> &reference,
            const std::function<Sample()> &subject, int rounds = Rounds) {
  std::vector<std::string> names;
  std::map<std::string, std::vector<double>> referenceValues, subjectValues,
      ratios;
  for (int round = 0; round < rounds; ++round) {
    const bool subjectFirst = round % 2 == 1;
    Sample first = subjectFirst ? subject() : reference();
    Sample second = subjectFirst ? reference() : subject();
    const Sample &ofReference = subjectFirst ? second : first;
    const Sample &ofSubject = subjectFirst ? first : second;
    for (std::size_t i = 0; i < ofReference.values.size(); ++i) {
      const std::string &name = ofReference.values[i].first;
      const double r = ofReference.values[i].second;
      const double s = ofSubject.values.at(i).second;
      if (round == 0)
        names.push_back(name);
      referenceValues[name].push_back(r);
      subjectValues[name].push_back(s);
      if (r > 0)
        ratios[name].push_back(s / r);
    }
  }
  std::cout << "\n"
            << title << " (" << rounds << " rounds)\n\n"
            << "| figure | " << referenceName << " | " << subjectName
            << " | ratio |\n|---|---|---|---|\n";
  for (const std::string &name : names) {
    const double ratio = Median(ratios[name]);
    char ratioText[32] = "-";
    if (ratio >= 0)
      std::snprintf(ratioText, sizeof ratioText, "%.2fx", ratio);
    std::cout << "| " << name << " | " << Number(Median(referenceValues[name]))
              << " | " << Number(Median(subjectValues[name])) << " | "
              << ratioText << " |\n";
  }
  std::cout.flush();
}

// Trace-tool processes

using Gang = std::vector<std::unique_ptr<Peer>>;

/// `count` trace tools in `directory`, tool i reading cpu(i mod 8).
Gang StartTools(const std::string &directory, int count, int reads, int bytes,
                int firstCpu = 0) {
  Gang gang;
  for (int i = 0; i < count; ++i)
    gang.push_back(StartPeer({Programs().labPeer, "tool", std::to_string(reads),
                              std::to_string(bytes),
                              std::to_string((firstCpu + i) % DebuggerCpus)},
                             directory));
  std::string line;
  for (auto &tool : gang)
    if (!WaitForPrefix(*tool, "ready", line, std::chrono::seconds(120)))
      throw std::runtime_error("a trace tool did not start in " + directory +
                               ": " + line);
  return gang;
}

struct GangRound {
  double seconds = 0;
  long long errors = 0;
  std::vector<double> micros;
};

/// Every tool of the gang reads at once; the wall time until the last is
/// done, every read's time, and the failed reads.
GangRound ReadRound(Gang &gang) {
  GangRound round;
  const auto start = Clock::now();
  for (auto &tool : gang)
    tool->Send("go");
  std::string line;
  for (auto &tool : gang) {
    if (!tool->ReadLine(line, std::chrono::seconds(300)) ||
        line.rfind("done ", 0) != 0)
      throw std::runtime_error("a trace tool stopped: " + line);
    std::istringstream words(line.substr(5));
    long long errors = 0;
    words >> errors;
    round.errors += errors;
    for (double took; words >> took;)
      round.micros.push_back(took);
  }
  round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return round;
}

/// A trace tool started for one lookup: its first and second
/// NewTargetAdapter, in microseconds, and the whole process in ms.
Sample FirstLookup(const std::string &directory) {
  const auto start = Clock::now();
  auto tool = StartPeer({Programs().labPeer, "first", "0"}, directory);
  std::string line;
  if (!WaitForPrefix(*tool, "first ", line, std::chrono::seconds(60)))
    throw std::runtime_error("a first lookup failed in " + directory + ": " +
                             line);
  tool->WaitForEnd(std::chrono::seconds(30));
  const double whole =
      std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::istringstream words(line);
  std::string first, later;
  double firstMicros = 0, laterMicros = 0;
  words >> first >> firstMicros >> later >> laterMicros;
  Sample sample;
  sample.Set("first NewTargetAdapter (us)", firstMicros);
  sample.Set("second NewTargetAdapter (us)", laterMicros);
  sample.Set("whole tool process (ms)", whole);
  return sample;
}

/// Ice alone with `directory`'s file: the communicator, its first
/// connection and one more, in microseconds.
Sample Connections(const std::string &directory) {
  auto tool = StartPeer({Programs().labPeer, "connect"}, directory);
  std::string line;
  if (!WaitForPrefix(*tool, "init ", line, std::chrono::seconds(60)))
    throw std::runtime_error("a connection failed in " + directory + ": " +
                             line);
  tool->WaitForEnd(std::chrono::seconds(30));
  std::istringstream words(line);
  std::string word;
  double init = 0, first = 0, another = 0;
  words >> word >> init >> word >> first >> word >> another;
  Sample sample;
  sample.Set("Ice alone: the communicator (us)", init);
  sample.Set("Ice alone: first connection and ping (us)", first);
  sample.Set("Ice alone: another connection and ping (us)", another);
  return sample;
}

// The lab's debuggers

struct Lab {
  std::string scratch;

  /// The plain sample with its factory on `port`, and `more` edits.
  std::string PlainSample(int port, const Edits &more = {}) const {
    Edits edits{{"-p 10000", "-p " + std::to_string(port)},
                {"-p 10001", "-p " + std::to_string(PickFreePort())}};
    edits.insert(edits.end(), more.begin(), more.end());
    return SampleConfig("trace_client_config.txt", edits);
  }
};

// Figures

// Reads of every tool in one round: about 20,000 reads a round in all.
int ReadsPerTool(int tools) { return std::max(100, 20000 / tools); }

void ManyTools(Lab &lab) {
  const std::string fixedPool = "Ice.ThreadPool.Server.Size=8\n"
                                "Ice.ThreadPool.Server.SizeMax=8\n";
  const std::string growingPool = "Ice.ThreadPool.Server.Size=4\n"
                                  "Ice.ThreadPool.Server.SizeMax=64\n";
  struct Side {
    std::string directory;
    std::unique_ptr<Peer> debugger;
  };
  auto side = [&](const std::string &name, const std::string &pool) {
    const int port = PickFreePort();
    Side made{LabDirectory(lab.scratch, name,
                           lab.PlainSample(port, {{fixedPool, pool}})),
              nullptr};
    made.debugger = StartDebugger(made.directory, DebuggerCpus);
    return made;
  };
  Side fixed = side("tools-fixed-pool", fixedPool);
  Side growing = side("tools-growing-pool", growingPool);
  for (int tools : {1, 50, 200}) {
    const int reads = ReadsPerTool(tools);
    Gang fixedGang = StartTools(fixed.directory, tools, reads, 4);
    Gang growingGang = StartTools(growing.directory, tools, reads, 4);
    auto round = [&](Gang &gang, Side &debugger) {
      const GangRound done = ReadRound(gang);
      Sample sample;
      sample.Set("reads per second",
                 static_cast<double>(done.micros.size()) / done.seconds);
      sample.Set("p50 latency (us)", Percentile(done.micros, 0.50));
      sample.Set("p99 latency (us)", Percentile(done.micros, 0.99));
      sample.Set("failed reads", static_cast<double>(done.errors));
      sample.Set("debugger's threads after the round",
                 ThreadsOf(debugger.debugger->Pid()));
      return sample;
    };
    Paired(
        std::to_string(tools) + " trace-tool process" +
            (tools > 1 ? "es" : "") + " reading 4 B from " +
            std::to_string(DebuggerCpus) + " CPUs (" + std::to_string(reads) +
            " reads each a round)",
        "pool 8 fixed (sample)", "pool 4 growing to 64",
        [&] { return round(fixedGang, fixed); },
        [&] { return round(growingGang, growing); });
  }
}

void IceGridLookup(Lab &lab) {
  if (Programs().icegridRegistry.empty()) {
    std::cout << "\nIceGrid lookup: skipped, icegridregistry is not installed "
                 "(Debian zeroc-icegrid)\n";
    return;
  }
  const int registryPort = PickFreePort();
  const Edits registry{{"-p 4061", "-p " + std::to_string(registryPort)}};
  auto registryProcess =
      StartRegistry(LabDirectory(lab.scratch, "registry"), registryPort);
  const std::string gridDebugger =
      LabDirectory(lab.scratch, "grid-debugger",
                   SampleConfig("icegrid/debugger.txt", registry));
  auto grid = StartDebugger(gridDebugger, DebuggerCpus);
  // The tool's sample names one debugger's factory when uncommented.
  Edits named = registry;
  named.push_back(
      {"#TargetAdapterFactory.Proxy=", "TargetAdapterFactory.Proxy="});
  const std::string gridTool =
      LabDirectory(lab.scratch, "grid-tool",
                   SampleConfig("icegrid/trace-tool.txt", named));
  const int port = PickFreePort();
  const std::string plain =
      LabDirectory(lab.scratch, "direct-debugger", lab.PlainSample(port));
  auto direct = StartDebugger(plain, DebuggerCpus);
  Paired(
      "A trace tool's first lookup: IceGrid against direct", "direct",
      "through IceGrid", [&] { return FirstLookup(plain); },
      [&] { return FirstLookup(gridTool); }, 2 * Rounds + 1);
}

void TlsAgainstTcp(Lab &lab) {
  if (Programs().openssl.empty()) {
    std::cout << "\nTLS: skipped, openssl is not installed\n";
    return;
  }
  const int tlsPort = PickFreePort();
  const Edits ports{{"-p 10000", "-p " + std::to_string(tlsPort)},
                    {"-p 10001", "-p " + std::to_string(PickFreePort())}};
  const std::string tlsDebugger = LabDirectory(
      lab.scratch, "tls-debugger", SampleConfig("tls/debugger.txt", ports));
  const std::string tlsTool = LabDirectory(
      lab.scratch, "tls-tool", SampleConfig("tls/trace-tool.txt", ports));
  MakeCertificates(tlsDebugger);
  std::filesystem::copy(tlsDebugger + "/certs", tlsTool + "/certs");
  auto tls = StartDebugger(tlsDebugger, DebuggerCpus);
  const int tcpPort = PickFreePort();
  const std::string tcp =
      LabDirectory(lab.scratch, "tcp-debugger", lab.PlainSample(tcpPort));
  auto tcpDebugger = StartDebugger(tcp, DebuggerCpus);
  struct Tools {
    Gang small, large;
  };
  auto tools = [](const std::string &directory) {
    return Tools{StartTools(directory, 1, 1000, 4, 1),
                 StartTools(directory, 1, 200, 65536, 2)};
  };
  Tools tlsTools = tools(tlsTool), tcpTools = tools(tcp);
  auto round = [](Tools &side, const std::string &directory) {
    Sample sample;
    sample.Set("4 B read, p50 (us)",
               Percentile(ReadRound(side.small).micros, 0.5));
    sample.Set("64 KiB read, p50 (us)",
               Percentile(ReadRound(side.large).micros, 0.5));
    for (const Sample &more : {FirstLookup(directory), Connections(directory)})
      for (auto &value : more.values)
        sample.Set(value.first, value.second);
    return sample;
  };
  Paired(
      "IceSSL against TCP (the TLS and plain samples)", "tcp", "ssl",
      [&] { return round(tcpTools, tcp); },
      [&] { return round(tlsTools, tlsTool); }, 2 * Rounds + 1);
}

// An event host whose broker is `directory`'s TargetEventBroker.Proxy.
std::unique_ptr<Peer> StartEventHost(const std::string &directory) {
  auto host = StartPeer({Programs().labPeer, "events"}, directory);
  std::string line;
  if (!WaitForPrefix(*host, "ready", line))
    throw std::runtime_error("the event host found no broker in " + directory +
                             ": " + line);
  return host;
}

std::string Ask(Peer &peer, const std::string &command) {
  peer.Send(command);
  std::string line;
  if (!WaitForPrefix(peer, "done", line, std::chrono::seconds(300)))
    throw std::runtime_error("no answer to " + command);
  return line;
}

struct Storm {
  std::unique_ptr<Peer> icebox;
  std::string manager;
};

Storm StartStorm(Lab &lab) {
  const int managerPort = PickFreePort();
  Storm storm;
  storm.icebox = StartIceStorm(LabDirectory(lab.scratch, "icestorm"),
                               managerPort, PickFreePort());
  storm.manager = "IceStorm.TopicManager.Proxy=KarvelIceStorm/TopicManager:" +
                  KarvelTest::LoopbackEndpoint(managerPort) + "\n";
  return storm;
}

// A directory whose events go to a broker on a port of its own (the relay or
// karvel-events, started there), with IceStorm's topic manager.
std::string EventsDirectory(Lab &lab, const std::string &name,
                            const Storm &storm) {
  const int brokerPort = PickFreePort();
  return LabDirectory(
      lab.scratch, name,
      SampleConfig("trace_client_config.txt",
                   {{"-p 10000", "-p " + std::to_string(PickFreePort())},
                    {"-p 10001", "-p " + std::to_string(brokerPort)}}) +
          storm.manager);
}

void ResumeThroughIceStorm(Lab &lab) {
  if (Programs().icebox.empty()) {
    std::cout << "\nIceStorm: skipped, icebox is not installed\n";
    return;
  }
  Storm storm = StartStorm(lab);
  const std::string directDir = EventsDirectory(lab, "events-direct", storm);
  auto broker =
      StartEvents(directDir, {}, "listening on", directDir + "/events.txt");
  EventCounter directCount(*broker, directDir + "/events.txt");
  auto directHost = StartEventHost(directDir);

  const std::string relayDir = EventsDirectory(lab, "events-relay", storm);
  auto relay = StartEvents(relayDir, {"--publish", "resume"},
                           "publishing to topic", relayDir + "/relay.txt");
  EventCounter relayOwn(*relay, relayDir + "/relay.txt");
  auto subscriber =
      StartEvents(relayDir, {"--topic", "resume"}, "subscribed to topic",
                  relayDir + "/events.txt");
  EventCounter relayCount(*subscriber, relayDir + "/events.txt");
  auto relayHost = StartEventHost(relayDir);

  constexpr int Resumes = 200;
  auto round = [&](Peer &host) {
    std::istringstream words(Ask(host, "resume " + std::to_string(Resumes)));
    std::string done;
    words >> done;
    std::vector<double> micros;
    for (double took; words >> took;)
      micros.push_back(took);
    Sample sample;
    sample.Set("resume (pre-run + run events), p50 (us)",
               Percentile(micros, 0.5));
    sample.Set("resume, p99 (us)", Percentile(micros, 0.99));
    return sample;
  };
  Paired(
      "A resume's two waiting events: through karvel-events --publish and "
      "IceStorm against straight to karvel-events (" +
          std::to_string(Resumes) + " resumes a round)",
      "direct", "IceStorm relay", [&] { return round(*directHost); },
      [&] { return round(*relayHost); });
  // Every event is written by the time its side's last resume returns, but
  // for the subscriber's last ones, which IceStorm may still be sending.
  const long long sent = 2LL * Resumes * Rounds;
  for (int wait = 0; wait < 50 && relayCount.Events() < sent; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::cout << "\nEvents received: direct " << directCount.Events()
            << ", IceStorm subscriber " << relayCount.Events() << ", of "
            << sent << " sent on each side\n";
}

void IceStormCapacity(Lab &lab) {
  if (Programs().icebox.empty()) {
    std::cout << "\nIceStorm capacity: skipped, icebox is not installed\n";
    return;
  }
  constexpr int Burst = 25000;
  // A run event closes each window, so that the debugger never holds more
  // than its TargetEventBroker.MaxPendingEvents (10000) unanswered: every
  // event of the burst reaches IceStorm, as fast as the relay takes them.
  constexpr int Window = 1000;
  Storm storm = StartStorm(lab);
  std::cout << "\nIceStorm capacity: a burst of " << Burst
            << " events (a run event every " << Window
            << ") to karvel-events --topic subscribers of one icebox with the "
               "sample's settings\n\n"
            << "| subscribers | run | burst sent in (s) | received all | "
               "dropped (said so) | short, not dropped | events lost |\n"
            << "|---|---|---|---|---|---|---|\n";
  int topic = 0;
  for (int subscribers : {1, 10, 50})
    for (int run = 1; run <= 3; ++run) {
      const std::string name = "burst" + std::to_string(++topic);
      const std::string directory = EventsDirectory(lab, name, storm);
      auto relay = StartEvents(directory, {"--publish", name},
                               "publishing to topic", directory + "/relay.txt");
      EventCounter relayOutput(*relay, directory + "/relay.txt");
      std::vector<std::unique_ptr<Peer>> tools;
      std::vector<std::unique_ptr<EventCounter>> counts;
      for (int i = 0; i < subscribers; ++i) {
        const std::string output =
            directory + "/events" + std::to_string(i) + ".txt";
        tools.push_back(StartEvents(directory, {"--topic", name},
                                    "subscribed to topic", output));
        counts.push_back(std::make_unique<EventCounter>(*tools.back(), output));
      }
      auto host = StartEventHost(directory);
      std::istringstream words(Ask(*host, "burst " + std::to_string(Burst) +
                                              " " + std::to_string(Window)));
      std::string done;
      double seconds = 0;
      words >> done >> seconds;
      // Wait until every subscriber has all, or was dropped, or nothing
      // arrived anywhere for longer than IceStorm's send timeout and the
      // subscribers' 2 s check.
      long long last = -1;
      auto quietSince = Clock::now();
      for (;;) {
        long long total = 0;
        bool settled = true;
        for (auto &count : counts) {
          total += count->Events();
          settled = settled && (count->Events() >= Burst || count->Dropped() ||
                                count->Ended());
        }
        if (settled)
          break;
        if (total != last) {
          last = total;
          quietSince = Clock::now();
        } else if (Clock::now() - quietSince > std::chrono::seconds(15)) {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
      int whole = 0, dropped = 0, shortOnes = 0;
      long long lost = 0;
      for (auto &count : counts) {
        whole += count->Events() >= Burst;
        dropped += count->Dropped();
        shortOnes += count->Events() < Burst && !count->Dropped();
        lost += std::max(0LL, Burst - count->Events());
      }
      std::printf("| %d | %d | %.2f | %d | %d | %d | %lld |\n", subscribers,
                  run, seconds, whole, dropped, shortOnes, lost);
      std::fflush(stdout);
      for (auto &tool : tools)
        tool->Signal(SIGTERM);
      counts.clear();
      tools.clear();
    }
}

struct Named {
  const char *name;
  void (*run)(Lab &);
};

const Named Figures[] = {{"tools", ManyTools},
                         {"lookup", IceGridLookup},
                         {"tls", TlsAgainstTcp},
                         {"resume", ResumeThroughIceStorm},
                         {"icestorm", IceStormCapacity}};

void PrintMachine() {
  char date[64];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  std::ifstream load("/proc/loadavg");
  std::string one, five, fifteen;
  load >> one >> five >> fifteen;
  std::cout << "\n"
            << date << ", load average " << one << " " << five << " " << fifteen
            << "\n";
}

} // namespace
} // namespace KarvelBench

int main(int argc, char **argv) {
  using namespace KarvelBench;
  // Peers inherit this: figures are taken with the trace log off.
  ::unsetenv("ORVO_TRACE_LOGGING");
  // Two pipes and a process a trace tool: 400 of them pass 1024 handles.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  std::set<std::string> wanted;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool known =
        std::any_of(std::begin(Figures), std::end(Figures),
                    [&](const Named &figure) { return word == figure.name; });
    if (word == "--rounds" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      Rounds = std::atoi(argv[++i]);
    } else if (known) {
      wanted.insert(word);
    } else {
      std::cerr << "usage: karvel_deployment_bench [--rounds N] "
                   "[tools|lookup|tls|resume|icestorm...]"
                << std::endl;
      return 2;
    }
  }
  try {
    KarvelTest::ScratchDir scratch;
    Lab lab{scratch.Path()};
    for (const Named &figure : Figures) {
      if (!wanted.empty() && !wanted.count(figure.name))
        continue;
      PrintMachine();
      figure.run(lab);
    }
    PrintMachine();
  } catch (const std::exception &ex) {
    std::cerr << "karvel_deployment_bench: " << ex.what() << std::endl;
    return 1;
  }
  return 0;
}
