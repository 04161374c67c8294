// SPDX-License-Identifier: MIT
// The client role through the shared library against karvel-sim, the
// debugger stand-in, in a process of its own: the connection step's failure
// table, creation, and what a client does while and after its server dies.
#include "ClientFixtures.h"
#include "Expectations.h"

#include <Karvel/Karvel.h>
#include <Karvel/TargetRules.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <ostream>
#include <thread>

namespace {

using namespace KarvelClientTest;
using Orvo::Mek::Wexen::CpuInfo;
using Orvo::Mek::Wexen::TargetAdapter;
using std::chrono::seconds;

// A safety net against hangs, never a timing assertion.
constexpr seconds Generous(60);

// Counts by the mark column alone, whatever the message says, so a test can state that nothing was
// logged as an error without listing the lines it fears.
int ErrorLines(const ClientDir &dir) {
  int count = 0;
  for (const LogLine &line : dir.Log())
    if (line.marks == MarkE)
      ++count;
  return count;
}

std::string Label(CpuInfo *info) {
  char text[260];
  if (!info || info->GetLabel(text, sizeof text) != 0)
    return "<none>";
  return text;
}

// The library keeps the factory it finds, even after FreeTargetAdapter, and several tests expect
// exactly one ConnectedLine after their first success. A test here therefore has to start with no
// factory kept from an earlier one.
class ClientSim : public ::testing::Test {
protected:
  // Level 1 gives the connection and failure lines the tests count, without the line per operation
  // that higher levels add and that would upset the checks on the log's total size.
  void SetUp() override { SetTraceLevel(1); }
};

// The connection step's table.

TEST_F(ClientSim, MissingConfigurationFileFailsUntilItExists) {
  // The directory is entered but holds no trace_client_config.txt, so reading the configuration
  // raises Ice::FileException and the call answers -1.
  ClientDir dir;
  TargetAdapter *adapter = nullptr;
  EXPECT_EQ(-1, NewTargetAdapter("CPU_1", &adapter));
  EXPECT_EQ(nullptr, adapter);
  EXPECT_EQ(1, dir.Count(IceExceptionLine("Ice::FileException"), MarkE));

  Sim sim;
  ASSERT_TRUE(sim.Ready());
  // The file appears in the directory that is already current. The next call finds it because the
  // failed lookup was not remembered.
  dir.WriteConfig(sim.ClientConfig());
  EXPECT_EQ(0, NewTargetAdapter("CPU_1", &adapter));
  ASSERT_NE(nullptr, adapter);
  CpuInfo *info = nullptr;
  adapter->GetCpuInfo(&info);
  EXPECT_EQ("CPU_1", Label(info));
  FreeTargetAdapter(adapter);
  // One line in total: the first call never got as far as connecting.
  EXPECT_EQ(1, dir.Count(ConnectedLine, MarkM));
}

// A readable file that lacks the proxy key is not an error: the call returns 0 with a null
// adapter, and its line is marked M. The missing file in the test above gives -1 and a line marked
// E.
TEST_F(ClientSim, FileWithoutProxyKeyLooksAgainAtEveryCall) {
  Sim sim;
  ASSERT_TRUE(sim.Ready());
  ClientDir dir("Ice.Default.Host=127.0.0.1\n");
  // Taken after the simulator has started and before the first lookup, so that a thread left over
  // from a lookup stands out against it.
  const int threadsBefore = ThreadCount();
  TargetAdapter *adapter = nullptr;
  for (int call = 1; call <= 2; ++call) {
    EXPECT_EQ(0, NewTargetAdapter("CPU_1", &adapter));
    EXPECT_EQ(nullptr, adapter);
    // The count equals the call number, 1 and then 2, which shows that the second call did a
    // lookup of its own instead of reusing the first result.
    EXPECT_EQ(call, dir.Count(LookupFailureLine, MarkM));
  }
  EXPECT_TRUE(KarvelTest::ThreadsSettleAtMost(threadsBefore))
      << "a lookup without a key leaves nothing running";
  EXPECT_EQ(0, dir.Count(ConnectedLine, MarkM));

  dir.WriteConfig(sim.ClientConfig());
  EXPECT_EQ(0, NewTargetAdapter("CPU_1", &adapter));
  EXPECT_NE(nullptr, adapter);
  FreeTargetAdapter(adapter);
  EXPECT_EQ(1, dir.Count(ConnectedLine, MarkM));
  // Still 2 after the third call: once the key is there, the lookup succeeds and writes
  // ConnectedLine instead.
  EXPECT_EQ(2, dir.Count(LookupFailureLine, MarkM));
}

struct BadProxy {
  std::string text; // after "TargetAdapterFactory.Proxy="; %p: a closed port
  std::string exception;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadProxy. Without it a failing row would be printed as raw bytes.
void PrintTo(const BadProxy &row, std::ostream *out) { *out << row.exception; }

class ClientSimBadProxy : public ClientSim,
                          public ::testing::WithParamInterface<BadProxy> {};

TEST_P(ClientSimBadProxy, EndsTheLookupWithAnIceExceptionLine) {
  std::string text = GetParam().text;
  // Lives to the end of the test, because the second call below must be refused at the same port
  // as the first.
  const KarvelTest::ClosedPort closed;
  // A row without "%p" is used as it stands. In the row that has it, a closed port of 40000 would
  // turn "-p %p" into "-p 40000".
  const std::size_t hole = text.find("%p");
  if (hole != std::string::npos)
    text.replace(hole, 2, std::to_string(closed.Port()));
  ClientDir dir("TargetAdapterFactory.Proxy=" + text + "\n");
  const int threadsBefore = ThreadCount();

  TargetAdapter *adapter = nullptr;
  EXPECT_EQ(-1, NewTargetAdapter("CPU_1", &adapter));
  EXPECT_EQ(nullptr, adapter);
  EXPECT_EQ(1, dir.Count(IceExceptionLine(GetParam().exception), MarkE));
  // The exception line is the whole log, so neither ConnectedLine nor LookupFailureLine was
  // written beside it.
  EXPECT_EQ(1, static_cast<int>(dir.Log().size()));
  EXPECT_TRUE(KarvelTest::ThreadsSettleAtMost(threadsBefore));

  // Nothing was kept: the next call looks again.
  EXPECT_EQ(-1, NewTargetAdapter("CPU_1", &adapter));
  EXPECT_EQ(2, dir.Count(IceExceptionLine(GetParam().exception), MarkE));
}

// The three rows fail at different stages: the port is not a number, the opening quote has no
// partner, and the last text parses but the connection is refused. All three must end in the same
// way, with -1 and one line.
INSTANTIATE_TEST_SUITE_P(
    ClientTable, ClientSimBadProxy,
    ::testing::Values(
        BadProxy{"TargetAdapterFactory:tcp -h 127.0.0.1 -p notaport",
                 "Ice::EndpointParseException"},
        BadProxy{"\"TargetAdapterFactory", "Ice::ProxyParseException"},
        // Well formed, but nobody listens there.
        BadProxy{"TargetAdapterFactory:tcp -h 127.0.0.1 -p %p",
                 "Ice::ConnectionRefusedException"}));

TEST_F(ClientSim, LabelNobodyPublishedGivesNoAdapter) {
  Sim sim;
  ASSERT_TRUE(sim.Ready());
  ClientDir dir(sim.ClientConfig());
  TargetAdapter *adapter = nullptr;
  // The simulator's default CPUs are CPU_1 and CPU_2. Asking for another label is a success that
  // finds nothing, so the status is 0 and the null pointer is what tells the caller.
  EXPECT_EQ(0, NewTargetAdapter("CPU_3", &adapter));
  EXPECT_EQ(nullptr, adapter);
  EXPECT_EQ(0, NewTargetAdapter(nullptr, &adapter));
  EXPECT_EQ(nullptr, adapter);
  // Both published CPUs are there all the same.
  for (const char *label : {"CPU_2", "CPU_1"}) {
    EXPECT_EQ(0, NewTargetAdapter(label, &adapter));
    ASSERT_NE(nullptr, adapter);
    CpuInfo *info = nullptr;
    adapter->GetCpuInfo(&info);
    EXPECT_EQ(label, Label(info));
    FreeTargetAdapter(adapter);
  }
  // Four calls were made, two without a result and two with one, and the factory found by the
  // first served the rest.
  EXPECT_EQ(1, dir.Count(ConnectedLine, MarkM));
  EXPECT_EQ(1, static_cast<int>(dir.Log().size()))
      << "the creation step writes no line";
}

TEST_F(ClientSim, ServerKilledAfterTheLookupFailsTheCreation) {
  Sim sim;
  ASSERT_TRUE(sim.Ready());
  ClientDir dir(sim.ClientConfig());
  TargetAdapter *adapter = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_1", &adapter));
  ASSERT_NE(nullptr, adapter);
  FreeTargetAdapter(adapter);

  // The library still holds the factory from the first call, so the next call skips the connection
  // step and fails while creating the adapter. That is why the message expected below differs from
  // IceExceptionLine.
  sim.Kill();
  EXPECT_EQ(-1, NewTargetAdapter("CPU_1", &adapter));
  EXPECT_EQ(nullptr, adapter);
  // The first lookup's success line, then the failed creation's own.
  ASSERT_EQ(2, static_cast<int>(dir.Log().size()));
  // Matched by its beginning, because the Ice exception named after it depends on how the loss of
  // the connection is noticed.
  EXPECT_EQ(1, dir.CountPrefix("Karvel: Unable to create target adapter "
                               "\"CPU_1\" - ICE exception "));
}

TEST_F(ClientSim, ServerGoneBetweenTwoCalls) {
  Sim sim;
  ASSERT_TRUE(sim.Ready());
  ClientDir dir(sim.ClientConfig());
  TargetAdapter *adapter = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_1", &adapter));
  ASSERT_NE(nullptr, adapter);
  // Proves that the adapter worked before the kill, so the failures that follow come from the
  // server's death.
  EXPECT_EQ(8716, adapter->GetType());

  sim.Kill();
  ExpectIceExceptionValues(adapter, dir, KarvelTest::ClientCpu{"CPU_1", 8716});
  // Freeing has to work for an adapter whose server no longer exists.
  FreeTargetAdapter(adapter);
}

TEST_F(ClientSim, ServerKilledDuringACallEndsTheCall) {
  // The simulator traces each request it receives on its standard output,
  // so the test knows when the call has arrived.
  Sim sim({"label=CPU_1,hang=1"},
          "Ice.Trace.Protocol=1\nIce.LogFile=/dev/stdout\n");
  ASSERT_TRUE(sim.Ready());
  ClientDir dir(sim.ClientConfig());
  TargetAdapter *adapter = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_1", &adapter));
  ASSERT_NE(nullptr, adapter);

  // The call blocks, so it runs on a thread of its own, and the future lets this thread wait for
  // the result with a limit.
  std::packaged_task<int()> pause([adapter] { return adapter->TargetPause(); });
  std::future<int> paused = pause.get_future();
  std::thread caller(std::move(pause));
  // Killing before the request has arrived would test a failed send instead of a call that is cut
  // off while it waits for its reply.
  ASSERT_TRUE(sim.Process().WaitForLine("operation = TargetPause"));
  sim.Kill();

  const bool ended = paused.wait_for(Generous) == std::future_status::ready;
  // A std::thread that is still joinable when destroyed ends the whole process, and joining a
  // stuck call would hang. Detaching lets the test report its failure.
  if (!ended) {
    caller.detach();
    FAIL() << "TargetPause still blocked after the server died";
  }
  caller.join();
  EXPECT_EQ(-1, paused.get());
  // The failure value of GetType is 0, unlike the -1 of the operations that return a status.
  EXPECT_EQ(0, adapter->GetType());
  FreeTargetAdapter(adapter);
  EXPECT_EQ(-1, NewTargetAdapter("CPU_1", &adapter));
  EXPECT_EQ(nullptr, adapter);
}

// Clients of live CPUs.

TEST_F(ClientSim, TwoClientsForOneLabelLiveAndDieIndependently) {
  Sim sim;
  ASSERT_TRUE(sim.Ready());
  ClientDir dir(sim.ClientConfig());
  TargetAdapter *first = nullptr;
  TargetAdapter *second = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_1", &first));
  ASSERT_EQ(0, NewTargetAdapter("CPU_1", &second));
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  // Asking twice for one label gives two separate adapters, so that freeing one leaves the other
  // usable.
  EXPECT_NE(first, second);
  CpuInfo *firstInfo = nullptr;
  CpuInfo *secondInfo = nullptr;
  first->GetCpuInfo(&firstInfo);
  second->GetCpuInfo(&secondInfo);
  EXPECT_NE(firstInfo, secondInfo);

  // One CPU behind both.
  int written[1] = {0x00C0FFEE};
  // CPU_1 is of type 8716 with two bytes a unit, so length 2 is 4 bytes, exactly the one word in
  // the array.
  EXPECT_EQ(0, first->MemoryWrite(written, 0x10, 2, 0));
  // Freed between the write and the read: the value must come from the CPU that both adapters
  // reach, and the second adapter must outlive the first.
  FreeTargetAdapter(first);
  int read[1] = {0};
  EXPECT_EQ(0, second->MemoryRead(read, 0x10, 2, 0));
  EXPECT_EQ(0x00C0FFEE, read[0]);
  EXPECT_EQ("CPU_1", Label(secondInfo));

  TargetAdapter *third = nullptr;
  // Created while the second adapter is alive and used after it is freed, which covers the
  // opposite order of lifetimes.
  ASSERT_EQ(0, NewTargetAdapter("CPU_1", &third));
  ASSERT_NE(nullptr, third);
  FreeTargetAdapter(second);
  EXPECT_EQ(0, third->RegisterWrite(2, 0x77));
  int value = 0;
  EXPECT_EQ(0, third->RegisterRead(2, &value));
  EXPECT_EQ(0x77, value);
  FreeTargetAdapter(third);
  EXPECT_EQ(1, dir.Count(ConnectedLine, MarkM));
}

TEST_F(ClientSim, DescriptionNeedsNoServer) {
  // Ids whose middle fields are 0x2A, 0xC and 0x87 with low fields 3, 9 and
  // 110: types 2 + 3, 0 + 9 and 8700 * 10 + 110.
  Sim sim({"label=ALPHA,id=1,procid=0xA818,rev=4,sim=0",
           "label=BETA,id=2,procid=0x3048", "label=GAMMA,id=3,procid=0x21F70",
           "label=CPU_1,id=4"});
  ASSERT_TRUE(sim.Ready());
  ClientDir dir(sim.ClientConfig());
  struct Expected {
    const char *label;
    int processorId;
    int processorType;
  };
  // CPU_1 was given no id, so its row shows the default: 0x87 << 10 is 0x21C00 and 16 << 3 is
  // 0x80, together 0x21C80, for type 8700 + 16.
  const Expected table[] = {{"ALPHA", 0xA818, 5},
                            {"BETA", 0x3048, 9},
                            {"GAMMA", 0x21F70, 87110},
                            {"CPU_1", 0x21C80, 8716}};
  std::vector<TargetAdapter *> adapters;
  std::vector<CpuInfo *> infos;
  for (const Expected &row : table) {
    TargetAdapter *adapter = nullptr;
    ASSERT_EQ(0, NewTargetAdapter(row.label, &adapter));
    ASSERT_NE(nullptr, adapter);
    CpuInfo *info = nullptr;
    adapter->GetCpuInfo(&info);
    adapters.push_back(adapter);
    infos.push_back(info);
  }
  // Asked while the server still lives; the loop after the kill uses nothing but the description.
  // ALPHA set rev=4 and sim=0, while CPU_1 set neither and counts as a simulator by default.
  EXPECT_EQ(4, adapters[0]->GetSiliconRevision());
  EXPECT_FALSE(adapters[0]->IsSimulator());
  EXPECT_TRUE(adapters[3]->IsSimulator());

  sim.Kill();
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    CpuInfo *again = nullptr;
    adapters[i]->GetCpuInfo(&again);
    // The same pointer as before the kill: GetCpuInfo hands out a description made with the
    // adapter and does not ask the server again.
    EXPECT_EQ(infos[i], again) << table[i].label;
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(table[i].processorId, again->GetProcessorID()) << table[i].label;
    EXPECT_EQ(table[i].processorType, again->GetProcessorType())
        << table[i].label;
    EXPECT_EQ(table[i].label, Label(again));
    FreeTargetAdapter(adapters[i]);
  }
}

struct RoundTrip {
  int typeCode;
  int length;
};

void PrintTo(const RoundTrip &row, std::ostream *out) {
  *out << "type " << row.typeCode << " length " << row.length;
}

class ClientSimMemory : public ClientSim,
                        public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(ClientSimMemory, ReadsBackWhatItWrote) {
  const int type = GetParam().typeCode;
  const int length = GetParam().length;
  const std::string code = std::to_string(type);
  // The same code is given as processor type and as target type. It is the answer of GetType that
  // sets the unit size of the transfers below.
  Sim sim({"label=CPU_1,proctype=" + code + ",type=" + code});
  ASSERT_TRUE(sim.Ready());
  ClientDir dir(sim.ClientConfig());
  TargetAdapter *adapter = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_1", &adapter));
  ASSERT_NE(nullptr, adapter);
  ASSERT_EQ(type, adapter->GetType());

  const std::uint32_t unit = Karvel::UnitSize(type);
  // The size is rounded up to whole words. Type 1250 with length 5 is 5 bytes, so 8 and two words;
  // 8716 with 3 is 6 bytes, also two words; 9316 with 3 is 12 bytes, three words.
  const std::size_t words = Karvel::TransferSize(type, length) / 4;
  std::vector<int> written(words);
  // Gives 0x81828384, 0x91929394 and 0xA1A2A3A4. No byte value occurs twice and none is 0, so a
  // shifted, swapped or missing byte changes the result.
  for (std::size_t i = 0; i < words; ++i)
    written[i] = static_cast<int>(0x81828384u + 0x10101010u * i);
  EXPECT_EQ(0, adapter->MemoryWrite(written.data(), 0x100, length, 3));

  // Only `length` units travel; the rest of the last word reads as 0.
  std::vector<int> expected(words, 0);
  const std::size_t bytes = length * unit;
  // Rebuilds the words byte by byte, lowest byte first. For type 1250 five bytes travel and the
  // second word becomes 0x00000094; for 8716 six travel and it becomes 0x00009394.
  for (std::size_t byte = 0; byte < bytes; ++byte) {
    const unsigned shift = (byte % 4) * 8;
    const unsigned value =
        (static_cast<unsigned>(written[byte / 4]) >> shift) & 0xFF;
    expected[byte / 4] |= static_cast<int>(value << shift);
  }
  constexpr int guard = 0x5EED5EED;
  std::vector<int> read(words + 2, guard);
  EXPECT_EQ(0, adapter->MemoryRead(read.data(), 0x100, length, 3));
  EXPECT_EQ(expected, std::vector<int>(read.begin(), read.begin() + words));
  // The word just past the transfer must keep its guard value, so the read wrote no more than the
  // rounded size.
  EXPECT_EQ(guard, read[words]);

  // Addresses count units: one unit on, the second unit comes first.
  int one[1] = {guard};
  EXPECT_EQ(0, adapter->MemoryRead(one, 0x101, 1, 3));
  // Four-byte units need a case of their own, since shifting a 32-bit 1 by 32 bits is undefined.
  const unsigned mask = unit == 4 ? 0xFFFFFFFFu : (1u << (unit * 8)) - 1;
  // Joins the first two words, so the second unit can be shifted out wherever it lies: 0x83 for
  // one byte, 0x8182 for two and 0x91929394 for four. The check on words keeps expected[1] from
  // being read when there is one word.
  const std::uint64_t wide =
      static_cast<std::uint32_t>(expected[0]) |
      (words > 1
           ? static_cast<std::uint64_t>(static_cast<std::uint32_t>(expected[1]))
                 << 32
           : 0);
  EXPECT_EQ(static_cast<int>((wide >> (unit * 8)) & mask), one[0]);

  // Another page is other memory.
  std::vector<int> elsewhere(words, guard);
  // The write went to page 3. The buffer starts out full of guard values, so the zeros compared
  // below must have come from reading page 0.
  EXPECT_EQ(0, adapter->MemoryRead(elsewhere.data(), 0x100, length, 0));
  EXPECT_EQ(std::vector<int>(words, 0), elsewhere);
  FreeTargetAdapter(adapter);
}

INSTANTIATE_TEST_SUITE_P(ClientUnitSizes, ClientSimMemory,
                         ::testing::Values(RoundTrip{1250, 5}, // 1 byte
                                           RoundTrip{8716, 3}, // 2 bytes
                                           RoundTrip{9316, 3}  // 4 bytes
                                           ));

TEST_F(ClientSim, RegistersAndRunControl) {
  Sim sim;
  ASSERT_TRUE(sim.Ready());
  ClientDir dir(sim.ClientConfig());
  TargetAdapter *adapter = nullptr;
  ASSERT_EQ(0, NewTargetAdapter("CPU_2", &adapter));
  ASSERT_NE(nullptr, adapter);

  // A start value that no check expects, so the 5 below must have been stored by the call.
  int registerId = -7;
  EXPECT_EQ(0, adapter->GetRegisterId("R3", &registerId));
  EXPECT_EQ(5, registerId);
  EXPECT_EQ(0, adapter->RegisterWrite(registerId, 0x1234));
  int value = 0;
  EXPECT_EQ(0, adapter->RegisterRead(registerId, &value));
  EXPECT_EQ(0x1234, value);
  // The host's refusal passes through; the call itself went through.
  int unknownId = -7;
  EXPECT_EQ(-1, adapter->GetRegisterId("NOSUCH", &unknownId));

  // The record is shared by the whole test program, so it is cleared before calls are counted.
  LastCallback() = {};
  EXPECT_EQ(0, adapter->RequestRegisterRead(registerId, 42, RecordCallback));
  // Already 1 when the request returns: the callback runs inside the call, not at some later time.
  EXPECT_EQ(1, LastCallback().calls);
  EXPECT_EQ(0x1234, LastCallback().value);
  EXPECT_EQ(42, LastCallback().context);
  EXPECT_EQ(0, LastCallback().status);
  // The host refuses an unknown register: the read fails.
  EXPECT_EQ(-1, adapter->RequestRegisterRead(999, 43, RecordCallback));
  // A failed read still calls back, with value 0, the caller's own context and status -1.
  EXPECT_EQ(2, LastCallback().calls);
  EXPECT_EQ(0, LastCallback().value);
  EXPECT_EQ(43, LastCallback().context);
  EXPECT_EQ(-1, LastCallback().status);

  EXPECT_EQ(0, adapter->ModifyMemoryMap(0x1000, 0x2000));
  EXPECT_EQ(0, adapter->TargetPause());
  EXPECT_EQ(0, adapter->TargetResume());

  const std::string program = dir.Dir().File("program.out");
  KarvelTest::WriteFile(program, "12345");
  adapter->LoadOutFile(program.c_str());
  // LoadOutFile returns nothing, so the simulator's output is the evidence that the path arrived
  // and that the right CPU read the 5 bytes.
  EXPECT_TRUE(sim.Process().WaitForLine("karvel-sim: loaded " + program +
                                        " (5 bytes) into CPU_2"));
  FreeTargetAdapter(adapter);
  // The two refusals above are answers of the host, not Ice failures, and so leave no line marked
  // E.
  EXPECT_EQ(0, ErrorLines(dir));
}

// A trace tool of its own: it must end by itself after FreeTargetAdapter,
// while its server still runs.
TEST_F(ClientSim, TraceToolProcessEndsOnItsOwn) {
  Sim sim;
  ASSERT_TRUE(sim.Ready());
  KarvelTest::ScratchDir toolDir;
  // The tool looks for this file in its working directory, so it must be written before the tool
  // is started there.
  KarvelTest::WriteFile(toolDir.File("trace_client_config.txt"),
                        sim.ClientConfig());
  KarvelTest::ChildProcess tool({KARVEL_CLIENT_TRACE_TOOL, "CPU_1"},
                                toolDir.Path(), {"ORVO_TRACE_LOGGING=1"});
  EXPECT_TRUE(tool.WaitForLine("trace-tool: ", Generous));
  ASSERT_FALSE(tool.Lines().empty());
  // The last line is checked as well, since a tool that stopped halfway could have printed other
  // lines with the same beginning.
  EXPECT_EQ("trace-tool: done", tool.Lines().back());
  const int status = tool.WaitForEnd(Generous);
  ASSERT_NE(-1, status) << "something of the library kept the process alive";
  EXPECT_EQ(0, status);
}

} // namespace
