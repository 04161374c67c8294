// Helpers of the fault tests: a host adapter that records every call it gets, a
// broker that records every event, and readers of the trace log.
#ifndef KARVEL_TESTS_FAULTS_FAULTSUPPORT_H
#define KARVEL_TESTS_FAULTS_FAULTSUPPORT_H

#include "TestSupport.h"

#include <Karvel/TargetAdapter.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <tuple>
#include <vector>

namespace KarvelFault {

using KarvelTest::ChildLink;
using KarvelTest::ForkedChild;

/// The value `key` has in a "key value key value" line, or -1.
long Field(const std::string &line, const std::string &key);

/// A debugger's adapter and CPU description that serves a small memory and
/// records every call. After MarkWithdrawn() any call that arrives is counted
/// as late.
class RecordingHost : public Orvo::Mek::Wexen::TargetAdapter,
                      public Orvo::Mek::Wexen::CpuInfo {
public:
  struct Description {
    std::string label;
    int processorId = 0;
    int processorType = 0;
    int type = 0;
    int siliconRevision = 0;
    bool simulator = false;
  };
  explicit RecordingHost(Description description);
  ~RecordingHost() override = default;

  // TargetAdapter
  void LoadOutFile(const char *fileName) override;
  void GetCpuInfo(Orvo::Mek::Wexen::CpuInfo **out) override;
  int GetType() override;
  int GetSiliconRevision() override;
  int MemoryWrite(int *buffer, int address, int length,
                  unsigned short page) override;
  int MemoryRead(int *buffer, int address, int length,
                 unsigned short page) override;
  int RegisterWrite(int registerId, int value) override;
  int RegisterRead(int registerId, int *value) override;
  int GetRegisterId(const char *registerName, int *registerId) override;
  int ModifyMemoryMap(int first, int second) override;
  int RequestRegisterRead(int registerId, int context,
                          Orvo::Mek::Wexen::RegisterReadCallback) override;
  bool IsSimulator() override;
  int TargetPause() override;
  int TargetResume() override;

  // CpuInfo
  int GetProcessorID() override;
  int GetProcessorType() override;
  int GetLabel(char *buffer, std::uint32_t size) override;

  /// From now on memory calls stop at their entry into the host until
  /// Release(), so that a withdrawal meets a call still inside the host.
  void Hold();
  void Release();
  /// Waits until a memory call is held; false when none came (safety net).
  bool WaitUntilHeld(std::chrono::seconds limit);

  /// Call this once SrvRemoveTargetAdapter has returned.
  void MarkWithdrawn();
  long LateCalls() const { return lateCalls.load(); }
  /// Calls that were inside the host when MarkWithdrawn() ran.
  int InFlightAtWithdrawal() const { return inFlightAtWithdrawal.load(); }
  long Calls() const { return calls.load(); }
  long MemoryCalls() const { return memoryCalls.load(); }
  /// "calls N memory N late N inflight N".
  std::string Report() const;

private:
  class Scope;
  std::uint32_t Words(int length);
  void PassHold();

  const Description description;
  std::atomic<long> calls{0};
  std::atomic<long> memoryCalls{0};
  std::atomic<long> lateCalls{0};
  std::atomic<int> inFlight{0};
  std::atomic<int> inFlightAtWithdrawal{0};
  std::atomic<bool> withdrawn{false};
  std::mutex holdMutex;
  std::condition_variable holdChanged;
  bool hold = false;
  int held = 0;
  std::mutex memoryMutex;
  std::map<std::tuple<unsigned short, int, std::uint32_t>, int> memory;
  std::map<int, int> registers;
};

/// Serves a RecordingBroker at "TargetEventBroker:<endpoint>" on port `port`
/// until the test goes away. Sends "ready" once it listens and, when `echo`,
/// "event " and the broker's line for each event.
int RunBroker(ChildLink &link, int port, bool echo);

/// Lines of `lines` that contain `text`.
std::size_t CountContaining(const std::vector<std::string> &lines,
                            const std::string &text);

/// The configuration for a factory on `factoryPort` and, when `brokerPort`
/// > 0, a broker there, with a server thread pool big enough for calls to
/// overlap.
std::string FaultConfig(int factoryPort, int brokerPort = 0);

} // namespace KarvelFault

#endif // KARVEL_TESTS_FAULTS_FAULTSUPPORT_H
