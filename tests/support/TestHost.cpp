// A debugger in miniature, for tests that need the server role in a process
// of its own: publishes one CPU through SrvAddTargetAdapter, from the
// trace_client_config.txt of its current directory, and prints one line per
// memory or type call the CPU gets, flushed at once.
//
//   karvel-test-host [--label LABEL] [--proctype N] TYPE...
//
// GetType answers the TYPEs in turn, then keeps answering the last one. The
// processor type (default 9316: four bytes a unit) sizes the buffers the
// library hands the host. MemoryRead fills every word it is given room for
// with 0x5A000000 + its index.
//
// Lines: "karvel-test-host: ready"; "GetType <answer>";
// "MemoryRead <length> <words of room>"; "MemoryWrite <length> <word>...",
// the words in hex; "karvel-test-host: stopped" after SIGTERM or SIGINT.
#include <Karvel/Karvel.h>
#include <Karvel/TargetRules.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <vector>

namespace {

using Orvo::Mek::Wexen::CpuInfo;
using Orvo::Mek::Wexen::RegisterReadCallback;
using Orvo::Mek::Wexen::TargetAdapter;

std::mutex outputMutex;

void Print(const std::string &line) {
  std::lock_guard<std::mutex> guard(outputMutex);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class TestCpu : public TargetAdapter, public CpuInfo {
public:
  TestCpu(std::string label, int processorType, std::vector<int> types)
      : label(std::move(label)), processorType(processorType),
        types(std::move(types)) {}

  // CpuInfo
  int GetProcessorID() override { return 0x21C80; }
  int GetProcessorType() override { return processorType; }
  int GetLabel(char *buffer, std::uint32_t size) override {
    return Karvel::CopyLabel(label, buffer, size);
  }

  // TargetAdapter
  void LoadOutFile(const char *) override {}
  void GetCpuInfo(CpuInfo **out) override { *out = this; }
  int GetType() override {
    const int answer = types[next];
    if (next + 1 < types.size())
      ++next;
    Print("GetType " + std::to_string(answer));
    return answer;
  }
  int GetSiliconRevision() override { return 1; }
  int MemoryWrite(int *buffer, int, int length, unsigned short) override {
    std::string line = "MemoryWrite " + std::to_string(length);
    for (std::size_t i = 0; i < Room(length); ++i) {
      char word[16];
      std::snprintf(word, sizeof word, " %x", static_cast<unsigned>(buffer[i]));
      line += word;
    }
    Print(line);
    return 0;
  }
  int MemoryRead(int *buffer, int, int length, unsigned short) override {
    for (std::size_t i = 0; i < Room(length); ++i)
      buffer[i] = static_cast<int>(0x5A000000u + i);
    Print("MemoryRead " + std::to_string(length) + " " +
          std::to_string(Room(length)));
    return 0;
  }
  int RegisterWrite(int, int) override { return 0; }
  int RegisterRead(int, int *value) override {
    *value = 0;
    return 0;
  }
  int GetRegisterId(const char *, int *id) override {
    *id = 0;
    return 0;
  }
  int ModifyMemoryMap(int, int) override { return 0; }
  int RequestRegisterRead(int, int, RegisterReadCallback) override { return 0; }
  bool IsSimulator() override { return true; }
  int TargetPause() override { return 0; }
  int TargetResume() override { return 0; }

private:
  // The words the library gives room for: sized by the processor type.
  std::size_t Room(int length) const {
    return Karvel::TransferSize(processorType, length) / 4;
  }

  const std::string label;
  const int processorType;
  const std::vector<int> types;
  std::size_t next = 0;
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
  if (SrvAddTargetAdapter(1, &cpu) != 0) {
    std::fprintf(stderr, "karvel-test-host: publishing failed\n");
    return 1;
  }
  Print("karvel-test-host: ready");
  int received = 0;
  sigwait(&stop, &received);
  SrvRemoveTargetAdapter(&cpu);
  Print("karvel-test-host: stopped");
  return 0;
}
