// SPDX-License-Identifier: MIT
// A debugger in miniature, for tests that need the server role in a process
// of its own: publishes one CPU through SrvAddTargetAdapter, from the
// trace_client_config.txt of its current directory, and prints one line per
// memory or type call the CPU gets, flushed at once.
//
//   karvel-test-host [--label LABEL] [--proctype N] TYPE...
//
// GetType answers the TYPEs in turn, then keeps answering the last one;
// the library's question at publication gets the first without a turn. The
// processor type (default 9316: four bytes a unit) sizes the buffers the
// library hands the host. MemoryRead fills every word it is given room for
// with 0x5A000000 + its index.
//
// Lines: "karvel-test-host: ready"; "GetType <answer>";
// "MemoryRead <length> <words of room>"; "MemoryWrite <length> <word>...",
// the words in hex (beyond eight words, FakeHost's summary of them);
// "karvel-test-host: stopped" after SIGTERM or SIGINT.
#include "FakeHost.h"

#include <Karvel/Karvel.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <vector>

namespace {

std::mutex outputMutex;

void Print(const std::string &line) {
  std::lock_guard<std::mutex> guard(outputMutex);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The words of a recorded "[0x1,0x2]" list, in hex without "0x"; a longer
// transfer is recorded as a summary, passed on as it stands.
std::string HexWords(const std::string &list) {
  if (list.empty() || list.front() != '[')
    return " " + list;
  std::string words;
  for (std::size_t at = 1; at < list.size();) {
    const std::size_t end = list.find_first_of(",]", at);
    words += " " + list.substr(at + 2, end - at - 2);
    at = end + 1;
  }
  return words;
}

// The CPU: the tests' host double, answering the TYPEs in turn and printing
// one line per memory or type call from the text it records of the call.
class TestCpu {
public:
  TestCpu(const std::string &label, int processorType, std::vector<int> types)
      : host(Answers(label, processorType)), types(std::move(types)) {
    host.SetCallHook([this](const std::string &call) { Report(call); });
  }

  Orvo::Mek::Wexen::TargetAdapter *Adapter() { return &host; }
  void Published() { published = true; }

private:
  static KarvelTest::HostAnswers Answers(const std::string &label,
                                         int processorType) {
    KarvelTest::HostAnswers answers;
    answers.label = label;
    answers.processorType = processorType;
    answers.siliconRevision = 1;
    answers.memoryReadResult = 0;
    answers.memoryWriteResult = 0;
    answers.registerId = 0;
    answers.registerWriteResult = 0;
    answers.registerValue = 0;
    answers.modifyMemoryMapResult = 0;
    answers.pauseResult = 0;
    answers.resumeResult = 0;
    // Every word a read has room for, for any transfer a test makes.
    answers.readWords.resize(1 << 16);
    for (std::size_t i = 0; i < answers.readWords.size(); ++i)
      answers.readWords[i] = static_cast<int>(0x5A000000u + i);
    return answers;
  }

  // Runs at the entry of each call, before the host answers it. The memory
  // calls read "MemoryRead(address,length,page,room=N)" and
  // "MemoryWrite(address,length,page,[words])".
  void Report(const std::string &call) {
    host.ClearCalls();
    const std::string operation = call.substr(0, call.find('('));
    if (operation == "GetType" && !published) {
      // The library's own question at publication takes no turn.
      host.answers.targetType = types.front();
      return;
    }
    if (operation == "GetType") {
      const int answer = types[next];
      if (next + 1 < types.size())
        ++next;
      host.answers.targetType = answer;
      Print("GetType " + std::to_string(answer));
      return;
    }
    if (operation != "MemoryRead" && operation != "MemoryWrite")
      return;
    const std::size_t first = call.find(',');
    const std::size_t second = call.find(',', first + 1);
    const std::size_t third = call.find(',', second + 1);
    const std::string length = call.substr(first + 1, second - first - 1);
    const std::string last = call.substr(third + 1, call.size() - third - 2);
    if (operation == "MemoryRead")
      Print("MemoryRead " + length + " " + last.substr(5)); // after "room="
    else
      Print("MemoryWrite " + length + HexWords(last));
  }

  KarvelTest::FakeHost host;
  const std::vector<int> types;
  std::size_t next = 0;
  std::atomic<bool> published{false};
};

} // namespace

int main(int argc, char *argv[]) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::string label = "CPU_1";
  int processorType = 9316;
  std::vector<int> types;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--label" && i + 1 < argc)
      label = argv[++i];
    else if (argument == "--proctype" && i + 1 < argc)
      processorType = std::atoi(argv[++i]);
    else
      types.push_back(std::atoi(argument.c_str()));
  }
  if (types.empty()) {
    std::fprintf(stderr, "usage: %s [--label LABEL] [--proctype N] TYPE...\n",
                 argv[0]);
    return 2;
  }

  // Every thread the library starts inherits the blocked signals, so only
  // sigwait below sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  TestCpu cpu(label, processorType, types);
  if (SrvAddTargetAdapter(1, cpu.Adapter()) != 0) {
    std::fprintf(stderr, "karvel-test-host: publishing failed\n");
    return 1;
  }
  cpu.Published();
  Print("karvel-test-host: ready");
  int received = 0;
  sigwait(&stop, &received);
  SrvRemoveTargetAdapter(cpu.Adapter());
  Print("karvel-test-host: stopped");
  return 0;
}
