// SPDX-License-Identifier: MIT
// The Java peer against the library: Ice for Java runs its own protocol code
// over its own translation of the Slice definitions, so a wrong operation
// order, parameter type or encoding shows here as a wrong answer. Each answer
// is checked against what the debugger holds and against what the library's
// own client reports for the same thing.
#include "PeerSupport.h"
#include "sim/SimulatedCpu.h"
#include "TestSupport.h"

#include <Karvel/Karvel.h>
#include <Karvel/TargetRules.h>

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using KarvelPeer::PeerProcess;
using KarvelTest::ChildProcess;
using KarvelTest::ScratchDir;
using Orvo::Mek::Wexen::CpuInfo;
using Orvo::Mek::Wexen::TargetAdapter;

constexpr const char *ConfigName = "trace_client_config.txt";
constexpr const char *CpuTypeIds =
    "::Ice::Object ::Orvo::Mek::Wexen::TargetAdapterICE";
constexpr const char *FactoryTypeIds =
    "::Ice::Object ::Orvo::Mek::Wexen::TargetAdapterICEFactory";
constexpr const char *GoneAnswer = "exception ::Ice::ObjectNotExistException";

// One simulated CPU, as karvel-sim is told to publish it.
struct SimCpu {
  const char *label;
  int cpuId;
  std::uint32_t processorId;
  int type;
  int siliconRevision;
  bool simulator;
};

// Every unit size, a type code above 10000, processor ids with the bits the
// packed layout drops and with the sign bit, and a real (non-simulated) CPU.
const SimCpu simCpus[] = {
    {"BYTE", 1, 0x00016C37u, 5510, 3, true},
    {"HALF", 2, 0x00021C80u, 8716, 1, true},
    {"WORD", 3, 0xC0025C87u, 9716, 2, false},
    {"WIDE", 4, 0x7FFFFFF8u, 86500, 0x7FFFFFFF, true},
};

const char *const registerNames[] = {"PC",  "SP",  "R0",  "R1",  "R2",  "R3",
                                     "R4",  "R5",  "R6",  "R7",  "R8",  "R9",
                                     "R10", "R11", "R12", "R13", "R14", "R15"};
constexpr int registerCount = 18;

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%" PRIx32, value);
  return text;
}

std::string Words(const std::vector<std::uint32_t> &words) {
  std::string text;
  char word[16];
  for (std::uint32_t value : words) {
    std::snprintf(word, sizeof word, " %08" PRIx32, value);
    text += word;
  }
  return text;
}

std::string SimCpuArgument(const SimCpu &cpu) {
  return std::string("label=") + cpu.label +
         ",id=" + std::to_string(cpu.cpuId) +
         ",procid=" + Hex(cpu.processorId) +
         ",proctype=" + std::to_string(cpu.type) +
         ",type=" + std::to_string(cpu.type) +
         ",rev=" + std::to_string(cpu.siliconRevision) +
         ",sim=" + (cpu.simulator ? "1" : "0");
}

// What a CPU with units of `unitSize` bytes keeps of a write of `length`
// units from `words`, and gives back when the same units are read: each unit
// sits little-endian in the words, everything past the last unit is zero.
std::vector<std::uint32_t> StoredWords(const std::vector<std::uint32_t> &words,
                                       std::uint32_t unitSize, int length) {
  std::vector<std::uint32_t> stored(words.size(), 0);
  const std::uint32_t mask =
      unitSize == 4 ? 0xFFFFFFFFu : (1u << (unitSize * 8)) - 1;
  for (int unit = 0; unit < length; ++unit) {
    const std::uint32_t byte = static_cast<std::uint32_t>(unit) * unitSize;
    const std::uint32_t shift = (byte % 4) * 8;
    stored[byte / 4] |= ((words[byte / 4] >> shift) & mask) << shift;
  }
  return stored;
}

// Distinct, sign-bit-heavy words for each writer and region.
std::vector<std::uint32_t> Pattern(int type, int length, std::uint32_t seed) {
  const std::uint32_t count = Karvel::TransferSize(type, length) / 4;
  std::vector<std::uint32_t> words;
  for (std::uint32_t i = 0; i < count; ++i)
    words.push_back((0x9E3779B9u * (i + 1)) ^ seed);
  return words;
}

// A piece of memory one side writes and the other reads.
struct Region {
  int page; // as the host gives it: 65535 is the page -1 on the wire
  std::uint32_t address;
  int length;
};

const Region javaRegions[] = {
    {0, 0x100, 7},
    {65535, 0x100, 7},
    {0x7FFF, 0xFFFFFFF0u, 5},
    {1, 0x40, 1},
};
const Region libraryRegion = {3, 0x200, 6};

std::string WirePage(int page) {
  return std::to_string(static_cast<std::int16_t>(page));
}

std::string JavaWrite(const Region &region,
                      const std::vector<std::uint32_t> &words) {
  std::string command = "write " + WirePage(region.page) + " " +
                        Hex(region.address) + " " +
                        std::to_string(region.length);
  for (std::uint32_t word : words)
    command += " " + Hex(word);
  return command;
}

std::string JavaRead(const Region &region) {
  return "read " + WirePage(region.page) + " " + Hex(region.address) + " " +
         std::to_string(region.length);
}

// The answer of "read": status, units read, the words.
std::string ReadAnswer(const Region &region,
                       const std::vector<std::uint32_t> &words) {
  return "0 " + std::to_string(region.length) + Words(words);
}

// The same region through the library's client: status, then the words.
std::string LibraryRead(TargetAdapter &adapter, int type,
                        const Region &region) {
  std::vector<int> buffer(Karvel::TransferSize(type, region.length) / 4, 0);
  const int status = adapter.MemoryRead(
      buffer.data(), static_cast<int>(region.address), region.length,
      static_cast<unsigned short>(region.page));
  return std::to_string(status) +
         Words(std::vector<std::uint32_t>(buffer.begin(), buffer.end()));
}

std::string LibraryLabel(TargetAdapter &adapter) {
  CpuInfo *info = nullptr;
  adapter.GetCpuInfo(&info);
  if (!info)
    return "<no cpu info>";
  char label[260] = {};
  return info->GetLabel(label, sizeof label) == 0 ? label : "<no label>";
}

int RegisterValue(int cpuIndex, int registerId, std::uint32_t writer) {
  return static_cast<int>(writer |
                          (static_cast<std::uint32_t>(cpuIndex) << 16) |
                          (static_cast<std::uint32_t>(registerId) * 0x101u));
}

class PeerJava : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string missing = KarvelPeer::JavaPeerMissing();
    if (!missing.empty())
      GTEST_SKIP() << "the Java peer was not built, missing: " << missing;
  }

  std::unique_ptr<PeerProcess>
  StartJavaPeer(const std::vector<std::string> &arguments = {}) {
    auto peer =
        std::make_unique<PeerProcess>(KarvelPeer::JavaPeerCommand(arguments),
                                      dir.Path(), dir.File("java-peer.err"));
    EXPECT_TRUE(peer->WaitForLine("java-peer: ready")) << JavaErrors();
    return peer;
  }

  std::string JavaErrors() const {
    return "java-peer stderr:\n" +
           KarvelTest::ReadFile(dir.File("java-peer.err"));
  }

  std::string FactoryCommand() const {
    return "factory TargetAdapterFactory:" +
           KarvelTest::LoopbackEndpoint(factoryPort);
  }

  ScratchDir dir;
  const int factoryPort = KarvelTest::PickFreePort();
};

// Checks every operation's answers for one CPU; the library's client and the
// simulator's own report say what the right answer is.
void CheckCpu(PeerProcess &java, ChildProcess &sim, const SimCpu &cpu,
              int cpuIndex, const std::string &programFile) {
  SCOPED_TRACE(cpu.label);
  ASSERT_EQ(java.Ask(std::string("cpu ") + cpu.label), "cpu ok encoding=1.0");
  TargetAdapter *adapter = nullptr;
  ASSERT_EQ(NewTargetAdapter(cpu.label, &adapter), 0);
  ASSERT_NE(adapter, nullptr);
  std::unique_ptr<TargetAdapter, void (*)(TargetAdapter *)> owned(
      adapter, FreeTargetAdapter);

  // What the CPU says about itself.
  EXPECT_EQ(java.Ask("ids"), CpuTypeIds);
  EXPECT_EQ(java.Ask("label"), std::string("0 ") + cpu.label);
  EXPECT_EQ(java.Ask("procid"),
            "0 " + std::to_string(static_cast<int>(cpu.processorId)));
  EXPECT_EQ(java.Ask("proctype"), "0 " + std::to_string(cpu.type));
  EXPECT_EQ(java.Ask("type"), "0 " + std::to_string(cpu.type));
  EXPECT_EQ(java.Ask("rev"), "0 " + std::to_string(cpu.siliconRevision));
  // The answer travels twice: as the int result and as the bool.
  EXPECT_EQ(java.Ask("sim"), cpu.simulator ? "1 true" : "0 false");
  EXPECT_EQ(LibraryLabel(*adapter), cpu.label);
  EXPECT_EQ(adapter->GetType(), cpu.type);
  EXPECT_EQ(adapter->GetSiliconRevision(), cpu.siliconRevision);
  EXPECT_EQ(adapter->IsSimulator(), cpu.simulator);
  CpuInfo *info = nullptr;
  adapter->GetCpuInfo(&info);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetProcessorID(),
            Karvel::RebuildProcessorId(Karvel::DecomposeProcessorId(
                static_cast<int>(cpu.processorId))));

  // Registers by name, then values written by one side and read by the other.
  for (int id = 0; id < registerCount; ++id) {
    int libraryId = -1;
    EXPECT_EQ(adapter->GetRegisterId(registerNames[id], &libraryId), 0);
    EXPECT_EQ(libraryId, id) << registerNames[id];
    EXPECT_EQ(java.Ask(std::string("regid ") + registerNames[id]),
              "0 " + std::to_string(id));
  }
  for (const char *unknown : {"R16", "pc", ""}) {
    int libraryId = 0;
    EXPECT_EQ(adapter->GetRegisterId(unknown, &libraryId), -1) << unknown;
    EXPECT_EQ(java.Ask(std::string("regid ") + unknown), "-1 0") << unknown;
  }
  for (int id = 0; id < registerCount; ++id) {
    const int fromJava = RegisterValue(cpuIndex, id, 0x80000000u);
    EXPECT_EQ(java.Ask("regwrite " + std::to_string(id) + " " +
                       std::to_string(fromJava)),
              "0");
    int read = 0;
    EXPECT_EQ(adapter->RegisterRead(id, &read), 0);
    EXPECT_EQ(read, fromJava) << registerNames[id];
    const int fromLibrary = RegisterValue(cpuIndex, id, 0x40000000u);
    EXPECT_EQ(adapter->RegisterWrite(id, fromLibrary), 0);
    EXPECT_EQ(java.Ask("regread " + std::to_string(id)),
              "0 " + std::to_string(fromLibrary));
  }
  for (int id : {registerCount, -1}) {
    int read = 0;
    EXPECT_EQ(adapter->RegisterRead(id, &read), -1);
    EXPECT_EQ(java.Ask("regread " + std::to_string(id)), "-1 0");
    EXPECT_EQ(java.Ask("regwrite " + std::to_string(id) + " 1"), "-1");
  }

  // Memory: what the Java peer writes, the library reads, and back; pages
  // stay apart, and the page -1 is the host's page 65535.
  const std::uint32_t unitSize = Karvel::UnitSize(cpu.type);
  for (std::size_t r = 0; r < std::size(javaRegions); ++r) {
    const Region &region = javaRegions[r];
    SCOPED_TRACE("page " + std::to_string(region.page) + " address " +
                 Hex(region.address));
    const auto words = Pattern(cpu.type, region.length,
                               0xA5A50000u + static_cast<std::uint32_t>(r));
    EXPECT_EQ(java.Ask(JavaWrite(region, words)),
              "0 " + std::to_string(region.length));
    const auto stored = StoredWords(words, unitSize, region.length);
    EXPECT_EQ(java.Ask(JavaRead(region)), ReadAnswer(region, stored));
    EXPECT_EQ(LibraryRead(*adapter, cpu.type, region), "0" + Words(stored));
  }
  {
    const Region &region = libraryRegion;
    auto words = Pattern(cpu.type, region.length, 0x5A5A0000u);
    std::vector<int> buffer(words.begin(), words.end());
    EXPECT_EQ(adapter->MemoryWrite(
                  buffer.data(), static_cast<int>(region.address),
                  region.length, static_cast<unsigned short>(region.page)),
              0);
    EXPECT_EQ(java.Ask(JavaRead(region)),
              ReadAnswer(region, StoredWords(words, unitSize, region.length)));
  }
  const Region untouched = {5, 0x100, 4};
  EXPECT_EQ(
      java.Ask(JavaRead(untouched)),
      ReadAnswer(untouched, std::vector<std::uint32_t>(
                                Karvel::TransferSize(cpu.type, 4) / 4, 0)));
  // A refused transfer carries no words.
  EXPECT_EQ(java.Ask("read 0 0 -1"), "-1 0");

  // The memory map and run control answer as the simulator does.
  EXPECT_EQ(java.Ask("map 7 0x1000 9 0x2000"), "0");
  EXPECT_EQ(adapter->ModifyMemoryMap(0x3000, 0x4000), 0);
  EXPECT_EQ(java.Ask("pause"), "0");
  EXPECT_EQ(adapter->TargetPause(), 0);
  EXPECT_EQ(java.Ask("resume"), "0");
  EXPECT_EQ(adapter->TargetResume(), 0);

  // The simulator reports what it loaded, so the name arrived whole.
  EXPECT_EQ(java.Ask("load " + programFile), "0");
  EXPECT_TRUE(sim.WaitForLine("karvel-sim: loaded " + programFile +
                              " (5 bytes) into " + cpu.label));
}

TEST_F(PeerJava, TraceToolGetsWhatTheSimulatorHoldsLikeTheLibraryClient) {
  KarvelTest::WriteFile(dir.File(ConfigName),
                        KarvelTest::LoopbackConfig(factoryPort));
  const std::string programFile = dir.File("program one.out");
  KarvelTest::WriteFile(programFile, "image");
  std::vector<std::string> cpus;
  for (const SimCpu &cpu : simCpus)
    cpus.push_back(SimCpuArgument(cpu));
  std::vector<std::string> arguments{"--no-events"};
  for (const std::string &argument : KarvelTest::SimCpuArguments(cpus))
    arguments.push_back(argument);
  KarvelTest::SimProcess sim(dir.Path(), arguments);
  ASSERT_TRUE(sim.Ready());
  auto java = StartJavaPeer();
  ASSERT_EQ(java->Ask(FactoryCommand()), "factory ok") << JavaErrors();
  EXPECT_EQ(java->Ask("factory-ids"), FactoryTypeIds);
  dir.Enter();

  for (std::size_t i = 0; i < std::size(simCpus); ++i)
    CheckCpu(*java, sim, simCpus[i], static_cast<int>(i + 1), programFile);

  // No CPU by that label: a null proxy, not an exception.
  for (const char *label : {"NOPE", "byte", ""}) {
    EXPECT_EQ(java->Ask(std::string("cpu ") + label), "cpu null") << label;
    TargetAdapter *adapter = nullptr;
    EXPECT_EQ(NewTargetAdapter(label, &adapter), 0) << label;
    EXPECT_EQ(adapter, nullptr) << label;
  }
  EXPECT_EQ(java->Ask("quit"), "bye");
  EXPECT_EQ(java->Finish(), 0) << JavaErrors();
  EXPECT_EQ(sim.Stop(), 0);
}

TEST_F(PeerJava, BrokerGetsEveryEventTheSimulatorRaisesInOrder) {
  const int brokerPort = KarvelTest::PickFreePort();
  ASSERT_NE(brokerPort, factoryPort);
  KarvelTest::WriteFile(dir.File(ConfigName),
                        KarvelTest::LoopbackConfig(factoryPort, brokerPort));
  const std::string programFile = dir.File("program two.out");
  KarvelTest::WriteFile(programFile, "image");
  // The simulator looks the broker up once, at start: the broker goes first.
  auto java =
      StartJavaPeer({"--broker", KarvelTest::LoopbackEndpoint(brokerPort)});
  KarvelTest::SimProcess sim(dir.Path());
  ASSERT_TRUE(sim.Ready());
  ASSERT_EQ(java->Ask(FactoryCommand()), "factory ok") << JavaErrors();

  // Each call below raises its events before it answers.
  ASSERT_EQ(java->Ask("cpu CPU_2"), "cpu ok encoding=1.0");
  EXPECT_EQ(java->Ask("regwrite 0 4096"), "0"); // PC: changed-PC
  EXPECT_EQ(java->Ask("regwrite 1 4096"), "0"); // SP: nothing
  ASSERT_EQ(java->Ask("cpu CPU_1"), "cpu ok encoding=1.0");
  EXPECT_EQ(java->Ask("pause"), "0");
  // Answers only once the broker has answered both run events.
  EXPECT_EQ(java->Ask("resume"), "0");
  EXPECT_EQ(java->Ask("load " + programFile), "0");
  EXPECT_EQ(sim.Stop(), 0);

  const std::vector<std::string> expected = {
      "OnPreConnect CPU_1",
      "OnConnect CPU_1",
      "OnPreConnect CPU_2",
      "OnConnect CPU_2",
      "OnChangedPC CPU_2",
      "OnTargetHalt CPU_1",
      "OnTargetPreRun CPU_1",
      "OnTargetRun CPU_1",
      "OnFileDownloadComplete CPU_1 " + programFile,
      "OnPreDisconnect CPU_1",
      "OnDisconnect CPU_1",
      "OnPreDisconnect CPU_2",
      "OnDisconnect CPU_2",
  };
  java->Send("events " + std::to_string(expected.size()));
  std::string line;
  ASSERT_TRUE(java->ReadLine(line));
  ASSERT_EQ(line, "events " + std::to_string(expected.size())) << JavaErrors();
  std::vector<std::string> received;
  for (std::size_t i = 0; i < expected.size() && java->ReadLine(line); ++i)
    received.push_back(line);
  EXPECT_EQ(received, expected);
  EXPECT_EQ(java->Ask("quit"), "bye");
  EXPECT_EQ(java->Finish(), 0) << JavaErrors();
}

// The debugger here is this test process, so the host's own state shows what
// each call did, and the test withdraws a CPU while the Java peer holds it.
class RecordingReporter {
public:
  KarvelSim::Reporter Reporter() {
    return [this](const std::string &line) {
      std::lock_guard<std::mutex> guard(mutex);
      lines.push_back(line);
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(mutex);
    return lines;
  }

private:
  std::mutex mutex;
  std::vector<std::string> lines;
};

KarvelSim::CpuDescription HostCpuDescription(const std::string &label,
                                             int cpuId) {
  KarvelSim::CpuDescription description;
  description.label = label;
  description.cpuId = cpuId;
  description.processorId = 0x25C80;
  description.processorType = 9716; // one unit a word
  description.targetType = 9716;
  return description;
}

TEST_F(PeerJava, HostSeesEachCallAndAWithdrawnCpuIsGone) {
  KarvelTest::WriteFile(dir.File(ConfigName),
                        KarvelTest::LoopbackConfig(factoryPort));
  dir.Enter();
  RecordingReporter reporter;
  KarvelSim::SimulatedCpu first(HostCpuDescription("FIRST", 1),
                                reporter.Reporter());
  KarvelSim::SimulatedCpu second(HostCpuDescription("SECOND", 2),
                                 reporter.Reporter());
  ASSERT_EQ(SrvAddTargetAdapter(1, &first), 0);
  ASSERT_EQ(SrvAddTargetAdapter(2, &second), 0);
  auto java = StartJavaPeer();
  ASSERT_EQ(java->Ask(FactoryCommand()), "factory ok") << JavaErrors();
  ASSERT_EQ(java->Ask("cpu FIRST"), "cpu ok encoding=1.0");

  // The pair reaches the host in order, without its pages.
  EXPECT_EQ(java->Ask("map 7 4096 9 8192"), "0");
  EXPECT_EQ(first.MemoryMap(), std::make_pair(4096, 8192));
  EXPECT_EQ(java->Ask("map -1 0xFFFFFFFF 0 0x80000000"), "0");
  EXPECT_EQ(first.MemoryMap(), std::make_pair(-1, INT32_MIN));
  EXPECT_EQ(java->Ask("pause"), "0");
  EXPECT_FALSE(first.IsRunning());
  EXPECT_EQ(java->Ask("resume"), "0");
  EXPECT_TRUE(first.IsRunning());
  EXPECT_EQ(java->Ask("regwrite 5 -77"), "0");
  int value = 0;
  EXPECT_EQ(first.RegisterRead(5, &value), 0);
  EXPECT_EQ(value, -77);
  EXPECT_EQ(java->Ask("write -1 0x10 2 0xDEADBEEF 0x01234567"), "0 2");
  int words[2] = {};
  EXPECT_EQ(first.MemoryRead(words, 0x10, 2, 65535), 0);
  EXPECT_EQ(static_cast<std::uint32_t>(words[0]), 0xDEADBEEFu);
  EXPECT_EQ(words[1], 0x01234567);
  EXPECT_EQ(first.MemoryRead(words, 0x10, 2, 0), 0);
  EXPECT_EQ(words[0], 0);
  const std::string programFile = dir.File("program.out");
  KarvelTest::WriteFile(programFile, "image");
  EXPECT_EQ(java->Ask("load " + programFile), "0");
  EXPECT_EQ(reporter.Lines(),
            std::vector<std::string>{"karvel-sim: loaded " + programFile +
                                     " (5 bytes) into FIRST"});

  ASSERT_EQ(SrvRemoveTargetAdapter(&first), 0);
  // Every operation on the withdrawn CPU, and Ice's own ids request.
  for (const char *command :
       {"load /nothing", "procid", "proctype", "label", "type", "rev",
        "write 0 0 1 5", "read 0 0 1", "regid PC", "regwrite 0 1", "regread 0",
        "map 0 1 0 2", "sim", "pause", "resume", "ids"})
    EXPECT_EQ(java->Ask(command), GoneAnswer) << command;
  EXPECT_EQ(first.RegisterRead(0, &value), 0);
  EXPECT_EQ(value, 0) << "a call reached the withdrawn host";
  EXPECT_EQ(java->Ask("cpu FIRST"), "cpu null");
  ASSERT_EQ(java->Ask("cpu SECOND"), "cpu ok encoding=1.0");
  EXPECT_EQ(java->Ask("label"), "0 SECOND");
  EXPECT_EQ(java->Ask("quit"), "bye");
  EXPECT_EQ(java->Finish(), 0) << JavaErrors();
  EXPECT_EQ(SrvRemoveTargetAdapter(&second), 0);
}

} // namespace
