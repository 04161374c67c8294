// The bridge's answers to gdb's requests over the simulator's CPU: register
// numbering and ids, unknown registers, run control, unsupported requests
// and the monitor commands.
#include "GdbSession.h"
#include "FakeHost.h"
#include "Packet.h"
#include "RegisterMap.h"
#include "SimulatedCpu.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using KarvelGdb::GdbSession;
using KarvelGdb::Reply;
using KarvelGdb::TargetDescription;

KarvelSim::CpuDescription Described() {
  KarvelSim::CpuDescription description;
  description.label = "CPU_G";
  return description;
}

std::uint64_t NumberOf(const TargetDescription &description,
                       const std::string &name) {
  for (const auto &entry : description.registers)
    if (entry.second.name == name)
      return entry.first;
  ADD_FAILURE() << "no register " << name;
  return 0;
}

std::string Hex(const std::string &text) { return KarvelGdb::ToHex(text); }

class ToolsGdbSessionOverSim : public ::testing::Test {
protected:
  ToolsGdbSessionOverSim()
      : cpu(Described(),
            [this](const std::string &line) { reported.push_back(line); }),
        recorder(KarvelTest::HostAnswers::ForwardingTo(cpu)),
        description(KarvelGdb::BuiltInDescription()),
        session(recorder, description, "CPU_G", [](const std::string &) {}) {}

  std::string Answer(const std::string &payload) {
    const Reply reply = session.Handle(payload);
    EXPECT_EQ(reply.packets.size(), 1u) << payload;
    return reply.packets.empty() ? "<none>" : reply.packets.back();
  }

  std::vector<std::string> reported;
  KarvelSim::SimulatedCpu cpu;
  KarvelTest::FakeHost recorder;
  TargetDescription description;
  GdbSession session;
};

TEST_F(ToolsGdbSessionOverSim, BuiltInDescriptionNamesTheCpusRegistersForArm) {
  const std::string &xml = description.annexes.at("target.xml");
  EXPECT_NE(xml.find("<architecture>arm</architecture>"), std::string::npos);
  EXPECT_NE(xml.find("org.gnu.gdb.arm.core"), std::string::npos);
  std::vector<std::string> names;
  for (const auto &entry : description.registers)
    names.push_back(entry.second.name);
  // Every register of the simulator's CPU is there, under its own name.
  for (const char *name : {"PC", "SP", "R0", "R7", "R13", "R14", "R15"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  EXPECT_EQ(NumberOf(description, "R0"), 0u);
}

TEST_F(ToolsGdbSessionOverSim,
       RegistersReadAndWriteLittleEndianUnderTheirNumbers) {
  int pcId = -1;
  ASSERT_EQ(cpu.GetRegisterId("PC", &pcId), 0);
  cpu.RegisterWrite(pcId, 0x12345678);
  const std::string pc =
      "p" + KarvelGdb::ToHex(std::string(1, char(NumberOf(description, "PC"))));
  EXPECT_EQ(Answer(pc), "78563412");
  const std::uint64_t r3 = NumberOf(description, "R3");
  EXPECT_EQ(Answer("P3=efbeadde"), "OK");
  ASSERT_EQ(r3, 3u);
  int value = 0;
  int r3Id = -1;
  cpu.GetRegisterId("R3", &r3Id);
  cpu.RegisterRead(r3Id, &value);
  EXPECT_EQ(static_cast<unsigned>(value), 0xdeadbeefu);
  // The whole file: R3 at its offset, the stand-in CPSR as zero.
  const std::string all = Answer("g");
  EXPECT_EQ(all.size(), description.registers.size() * 8);
  EXPECT_EQ(all.substr(3 * 8, 8), "efbeadde");
  EXPECT_EQ(all.substr(NumberOf(description, "CPSR") * 8, 8), "00000000");
  // Each name was looked up once, however often it was read.
  Answer(pc);
  Answer("g");
  const std::vector<std::string> lookups = recorder.RegisterLookups();
  EXPECT_EQ(std::count(lookups.begin(), lookups.end(), "PC"), 1);
}

TEST_F(ToolsGdbSessionOverSim, RegistersTheCpuDoesNotKnowAreUnavailable) {
  TargetDescription own;
  own.annexes["target.xml"] = "x";
  own.registers = KarvelGdb::DescribedRegisters(
      "<reg name=\"R1\" bitsize=\"32\"/><reg name=\"ACC\" bitsize=\"64\"/>"
      "<reg name=\"PC\" bitsize=\"16\" regnum=\"7\"/>",
      {});
  ASSERT_EQ(own.registers.size(), 3u);
  GdbSession mine(recorder, own, "CPU_G", [](const std::string &) {});
  int pcId = -1;
  cpu.GetRegisterId("PC", &pcId);
  cpu.RegisterWrite(pcId, 0x00ABCDEF);
  EXPECT_EQ(mine.Handle("p1").packets.at(0), std::string(16, 'x'));
  EXPECT_EQ(mine.Handle("p7").packets.at(0), "efcd");
  EXPECT_EQ(mine.Handle("g").packets.at(0),
            "00000000" + std::string(16, 'x') + "efcd");
  EXPECT_EQ(mine.Handle("p2").packets.at(0), "E16");
  EXPECT_EQ(mine.Handle("P1=0011223344556677").packets.at(0), "E05");
  // G skips what gdb holds as unavailable, and writes the rest.
  EXPECT_EQ(
      mine.Handle("G05000000" + std::string(16, 'x') + "3412").packets.at(0),
      "OK");
  int value = 0;
  cpu.RegisterRead(pcId, &value);
  EXPECT_EQ(value, 0x1234);
}

TEST_F(ToolsGdbSessionOverSim,
       OwnDescriptionsNumberTheirIncludedRegistersInOrder) {
  KarvelTest::ScratchDir dir;
  KarvelTest::WriteFile(
      dir.File("cpu.xml"),
      "<target><architecture>arm</architecture>"
      "<xi:include href=\"core.xml\"/><feature name='x'>"
      "<reg name='R9' bitsize='32' regnum='20'/><reg name='R10'/>"
      "</feature></target>");
  KarvelTest::WriteFile(dir.File("core.xml"),
                        "<feature name='core'><reg name='PC' bitsize='32'/>"
                        "<reg name='SP' bitsize='32'/></feature>");
  TargetDescription own;
  std::string error;
  ASSERT_TRUE(KarvelGdb::LoadDescription(dir.File("cpu.xml"), own, error))
      << error;
  std::vector<std::pair<std::uint64_t, std::string>> numbered;
  for (const auto &entry : own.registers)
    numbered.emplace_back(entry.first, entry.second.name);
  EXPECT_EQ(numbered, (std::vector<std::pair<std::uint64_t, std::string>>{
                          {0, "PC"}, {1, "SP"}, {20, "R9"}, {21, "R10"}}));
  EXPECT_EQ(own.annexes.count("core.xml"), 1u);
  EXPECT_FALSE(KarvelGdb::LoadDescription(dir.File("missing.xml"), own, error));
  KarvelTest::WriteFile(dir.File("empty.xml"), "<target/>");
  EXPECT_FALSE(KarvelGdb::LoadDescription(dir.File("empty.xml"), own, error));
  EXPECT_NE(error.find("no register"), std::string::npos) << error;
}

struct AnswerCase {
  std::string payload;
  std::string reply;
};

TEST_F(ToolsGdbSessionOverSim, UnsupportedRequestsGetEmptyOrRefusingReplies) {
  const AnswerCase cases[] = {
      {"vCont?", "vCont;c;C"},
      {"s", ""},
      {"S05", ""},
      {"vCont;s:1", ""},
      {"vCont;c;s:1", ""},
      // Z0 is refused outright so gdb writes no breakpoint into memory.
      {"Z0,1000,4", "E5f"},
      {"Z1,1000,4", ""},
      {"Z2,1000,4", ""},
      {"z0,1000,4", ""},
      {"qTStatus", ""},
      {"vMustReplyEmpty", ""},
      {"Hg0", "OK"},
      {"qAttached", "1"},
      {"mzz,4", "E16"},
      {"M200,4:1122", "E16"},
      {"qXfer:features:read:other.xml:0,10", "E02"},
      {"qRcmd,zz", "E16"},
  };
  for (const AnswerCase &c : cases)
    EXPECT_EQ(Answer(c.payload), c.reply) << c.payload;
  EXPECT_NE(Answer("qSupported:multiprocess+;swbreak+")
                .find("PacketSize=4000;qXfer:features:read+;QStartNoAckMode+"),
            std::string::npos);
  EXPECT_EQ(Answer("qXfer:features:read:target.xml:0,5"), "m<?xml");
}

TEST_F(ToolsGdbSessionOverSim, RunControlPausesAtAttachResumesAndDetaches) {
  ASSERT_TRUE(cpu.IsRunning());
  EXPECT_EQ(Answer("?"), "S05");
  EXPECT_FALSE(cpu.IsRunning());
  for (const char *resume : {"c", "vCont;c", "vCont;c:1", "C02"}) {
    const Reply reply = session.Handle(resume);
    EXPECT_TRUE(reply.packets.empty()) << resume;
    EXPECT_EQ(reply.next, Reply::Next::Running) << resume;
    EXPECT_TRUE(cpu.IsRunning()) << resume;
    EXPECT_EQ(session.Interrupt(), "S02");
    EXPECT_FALSE(cpu.IsRunning());
  }
  const Reply detached = session.Handle("D");
  EXPECT_EQ(detached.packets, std::vector<std::string>{"OK"});
  EXPECT_EQ(detached.next, Reply::Next::Detached);
  EXPECT_TRUE(cpu.IsRunning());
  EXPECT_TRUE(session.AckMode());
  EXPECT_EQ(Answer("QStartNoAckMode"), "OK");
  EXPECT_FALSE(session.AckMode());
}

std::string MonitorOutput(const Reply &reply) {
  std::string text;
  for (std::size_t i = 0; i + 1 < reply.packets.size(); ++i) {
    std::string part;
    EXPECT_EQ(reply.packets[i][0], 'O');
    EXPECT_TRUE(KarvelGdb::FromHex(reply.packets[i].substr(1), part));
    text += part;
  }
  return text;
}

TEST_F(ToolsGdbSessionOverSim, MonitorCommandsReachTheCpu) {
  Reply reply = session.Handle("qRcmd," + Hex("info"));
  EXPECT_EQ(reply.packets.back(), "OK");
  const std::string info = MonitorOutput(reply);
  for (const char *text :
       {"label:            CPU_G",
        "processor id:     0x00021c80 (high 0, middle 0x087, low 16)",
        "processor type:   8716", "target type:      8716 (2-byte units)",
        "simulator:        yes"})
    EXPECT_NE(info.find(text), std::string::npos) << info;

  reply = session.Handle("qRcmd," + Hex("map 0x10 -1"));
  EXPECT_EQ(reply.packets.back(), "OK");
  EXPECT_EQ(cpu.MemoryMap(), std::make_pair(0x10, -1));
  reply = session.Handle("qRcmd," + Hex("map 1"));
  EXPECT_NE(MonitorOutput(reply).find("usage: monitor map"), std::string::npos);
  EXPECT_EQ(cpu.MemoryMap(), std::make_pair(0x10, -1));

  KarvelTest::ScratchDir dir;
  KarvelTest::WriteFile(dir.File("prog.out"), "image");
  reply = session.Handle("qRcmd," + Hex("load " + dir.File("prog.out")));
  EXPECT_EQ(reply.packets.back(), "OK");
  EXPECT_EQ(reported, std::vector<std::string>{"karvel-sim: loaded " +
                                               dir.File("prog.out") +
                                               " (5 bytes) into CPU_G"});
  reply = session.Handle("qRcmd," + Hex("frobnicate"));
  EXPECT_NE(MonitorOutput(reply).find("monitor load FILE"), std::string::npos);
}

} // namespace
