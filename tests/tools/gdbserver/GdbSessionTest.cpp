// SPDX-License-Identifier: MIT
// The bridge's answers to gdb's requests over the simulator's CPU: register
// numbering and ids, unknown registers, run control, unsupported requests
// and the monitor commands.
#include "gdbserver/GdbSession.h"
#include "FakeHost.h"
#include "TestSupport.h"
#include "gdbserver/Packet.h"
#include "gdbserver/RegisterFile.h"
#include "sim/SimulatedCpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using KarvelGdb::GdbSession;
using KarvelGdb::Reply;
using KarvelGdb::TargetDescription;

// Feeds a session unframed request payloads, compares the packets it returns, then looks at the
// simulated CPU to see that a request took effect. Requests pass from the session through a
// recording host to the CPU, while the tests also touch the CPU directly, bypassing the recorder.
// Two tests build a second session over the same CPU, one with its own register description and
// one with a host that lacks a register. Monitor output arrives as hex packets ahead of the final
// status and has to be decoded before it is compared.
KarvelSim::CpuDescription Described() {
  KarvelSim::CpuDescription description;
  description.label = "CPU_G";
  return description;
}

// Searches by name, since the description is keyed by number. A missing name records a failure but
// returns 0, which is also R0's number, so later checks in that test may then look at the wrong
// register.
std::uint64_t NumberOf(const TargetDescription &description,
                       const std::string &name) {
  for (const auto &entry : description.registers)
    if (entry.second.name == name)
      return entry.first;
  ADD_FAILURE() << "no register " << name;
  return 0;
}

std::string Hex(const std::string &text) { return KarvelGdb::ToHex(text); }

// Members are constructed in the order they are declared, and each later one is built from earlier
// ones: the CPU's callback fills reported, the recorder forwards to the CPU, and the session takes
// the recorder and the description. Keep that order when adding members.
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

  // Collects the lines the CPU reports, such as a finished program load. It stands before cpu so
  // that it exists before the callback can run and outlives it.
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
  // gdb's arm numbering starts with R0 at 0, and the offsets computed in the g tests below build
  // on that.
  EXPECT_EQ(NumberOf(description, "R0"), 0u);
}

TEST_F(ToolsGdbSessionOverSim,
       RegistersReadAndWriteLittleEndianUnderTheirNumbers) {
  int pcId = -1;
  ASSERT_EQ(cpu.GetRegisterId("PC", &pcId), 0);
  // Written on the CPU directly, so the read through the session below proves that the value comes
  // from the CPU and not from something the session stored.
  cpu.RegisterWrite(pcId, 0x12345678);
  // Encodes the number as one byte, so it works for register numbers below 256; 16, for example,
  // becomes "p10".
  const std::string pc =
      "p" + KarvelGdb::ToHex(std::string(1, char(NumberOf(description, "PC"))));
  // The lowest byte goes first: 0x12345678 is sent as 78 56 34 12.
  EXPECT_EQ(Answer(pc), "78563412");
  const std::uint64_t r3 = NumberOf(description, "R3");
  // The bytes ef be ad de are taken lowest first and make 0xdeadbeef. The request spells the
  // number 3 out, which the assertion after it ties to R3.
  EXPECT_EQ(Answer("P3=efbeadde"), "OK");
  ASSERT_EQ(r3, 3u);
  int value = 0;
  int r3Id = -1;
  cpu.GetRegisterId("R3", &r3Id);
  cpu.RegisterRead(r3Id, &value);
  EXPECT_EQ(static_cast<unsigned>(value), 0xdeadbeefu);
  // The whole file: R3 at its offset, the stand-in CPSR as zero.
  const std::string all = Answer("g");
  // Eight hex digits stand for one 32-bit register. Number times 8 gives the offset only because
  // the built-in numbers run from 0 without gaps; R3 starts at digit 24.
  EXPECT_EQ(all.size(), description.registers.size() * 8);
  EXPECT_EQ(all.substr(3 * 8, 8), "efbeadde");
  EXPECT_EQ(all.substr(NumberOf(description, "CPSR") * 8, 8), "00000000");
  // Each name was looked up once, however often it was read.
  Answer(pc);
  Answer("g");
  const std::vector<std::string> lookups = recorder.RegisterLookups();
  // PC was read twice by p and twice within g, yet looked up once. The test's own GetRegisterId
  // call went straight to the CPU and so isn't counted here.
  EXPECT_EQ(std::count(lookups.begin(), lookups.end(), "PC"), 1);
}

TEST_F(ToolsGdbSessionOverSim, RegistersTheCpuDoesNotKnowAreUnavailable) {
  TargetDescription own;
  own.annexes["target.xml"] = "x";
  // A register without regnum takes the next number, so R1 is 0 and ACC is 1, while PC is placed
  // at 7. Numbers 2 to 6 stay undescribed.
  own.registers = KarvelGdb::DescribedRegisters(
      "<reg name=\"R1\" bitsize=\"32\"/><reg name=\"ACC\" bitsize=\"64\"/>"
      "<reg name=\"PC\" bitsize=\"16\" regnum=\"7\"/>",
      {});
  ASSERT_EQ(own.registers.size(), 3u);
  GdbSession mine(recorder, own, "CPU_G", [](const std::string &) {});
  int pcId = -1;
  cpu.GetRegisterId("PC", &pcId);
  cpu.RegisterWrite(pcId, 0x00ABCDEF);
  // ACC is described but unknown to the CPU, so its 8 bytes are answered as 16 'x' digits, gdb's
  // mark for an unavailable value.
  EXPECT_EQ(mine.Handle("p1").packets.at(0), std::string(16, 'x'));
  // The described width decides how much is sent: 16 bits of 0x00ABCDEF are 0xCDEF, or "efcd"
  // lowest byte first.
  EXPECT_EQ(mine.Handle("p7").packets.at(0), "efcd");
  // The registers follow each other by number with nothing in between for the unused numbers 2 to
  // 6, so PC comes straight after ACC.
  EXPECT_EQ(mine.Handle("g").packets.at(0),
            "00000000" + std::string(16, 'x') + "efcd");
  // A number the description doesn't have is an invalid request (E16), unlike a described register
  // that the CPU lacks, which reads as unavailable and fails with E05 when written.
  EXPECT_EQ(mine.Handle("p2").packets.at(0), "E16");
  EXPECT_EQ(mine.Handle("P1=0011223344556677").packets.at(0), "E05");
  // G skips what gdb holds as unavailable, and writes the rest.
  EXPECT_EQ(
      mine.Handle("G05000000" + std::string(16, 'x') + "3412").packets.at(0),
      "OK");
  int value = 0;
  cpu.RegisterRead(pcId, &value);
  // The 16-bit write replaces the whole register: the upper half 0x00AB of the earlier value is
  // cleared, not kept.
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
  // The included file takes its place where the include stands, before the feature that follows
  // it. Its PC and SP therefore get 0 and 1, R9 sets 20 itself, and R10 continues with 21.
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
  // The included file is kept as an annex under the name used in the include, because gdb asks for
  // it by that name after reading target.xml.
  EXPECT_EQ(own.annexes.count("core.xml"), 1u);
  EXPECT_FALSE(KarvelGdb::LoadDescription(dir.File("missing.xml"), own, error));
  KarvelTest::WriteFile(dir.File("empty.xml"), "<target/>");
  // A file that parses but describes no register is refused as well, with an error that says so.
  EXPECT_FALSE(KarvelGdb::LoadDescription(dir.File("empty.xml"), own, error));
  EXPECT_NE(error.find("no register"), std::string::npos) << error;
}

struct AnswerCase {
  std::string payload;
  std::string reply;
};

TEST_F(ToolsGdbSessionOverSim, UnsupportedRequestsGetEmptyOrRefusingReplies) {
  // An empty reply tells gdb that a request is unsupported, and gdb then falls back to something
  // else. Where that fallback would do harm, or where the request itself is malformed, the reply
  // has to be an error instead.
  const AnswerCase cases[] = {
      {"vCont?", "vCont;c;C"},
      {"s", ""},
      {"S05", ""},
      {"vCont;s:1", ""},
      {"vCont;c;s:1", ""},
      // Z0 is refused outright so gdb writes no breakpoint into memory.
      {"Z0,1000,4", "E5f"},
      // gdb shows the reason of an "E.kind.text" reply to Z1; to Z0 an
      // empty reply would have it write breakpoints into memory instead.
      {"Z1,1000,4",
       "E.refused.CPU_G has no breakpoints (its interface has only pause and "
       "resume)"},
      {"Z2,1000,4",
       "E.refused.CPU_G has no watchpoints (its interface has only pause and "
       "resume)"},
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
  // Looks for a part of the reply, so features may be added around it. PacketSize is hexadecimal:
  // 40000 means 262144 bytes.
  EXPECT_NE(
      Answer("qSupported:multiprocess+;swbreak+")
          .find("PacketSize=40000;qXfer:features:read+;qXfer:memory-map:read+;"
                "QStartNoAckMode+"),
      std::string::npos);
  // The leading 'm' says that more of the document follows; the window of 5 bytes holds "<?xml".
  EXPECT_EQ(Answer("qXfer:features:read:target.xml:0,5"), "m<?xml");
}

TEST_F(ToolsGdbSessionOverSim, RunControlPausesAtAttachResumesAndDetaches) {
  ASSERT_TRUE(cpu.IsRunning());
  // Asking for the stop reason is what pauses the CPU, since gdb expects a stopped target when it
  // attaches. S05 reports a trap signal.
  EXPECT_EQ(Answer("?"), "S05");
  EXPECT_FALSE(cpu.IsRunning());
  for (const char *resume : {"c", "vCont;c", "vCont;c:1", "C02"}) {
    // A resume gets no packet at once: the stop reply is due only when the CPU stops again, here
    // through Interrupt, which answers S02. The loop leaves the CPU paused, ready for the next
    // form.
    const Reply reply = session.Handle(resume);
    EXPECT_TRUE(reply.packets.empty()) << resume;
    EXPECT_EQ(reply.next, Reply::Next::Running) << resume;
    EXPECT_TRUE(cpu.IsRunning()) << resume;
    EXPECT_EQ(session.Interrupt(), "S02");
    EXPECT_FALSE(cpu.IsRunning());
  }
  // The last Interrupt left the CPU paused, so finding it running afterwards shows that detaching
  // resumes it.
  const Reply detached = session.Handle("D");
  EXPECT_EQ(detached.packets, std::vector<std::string>{"OK"});
  EXPECT_EQ(detached.next, Reply::Next::Detached);
  EXPECT_TRUE(cpu.IsRunning());
  EXPECT_TRUE(session.AckMode());
  EXPECT_EQ(Answer("QStartNoAckMode"), "OK");
  EXPECT_FALSE(session.AckMode());
}

// Decodes and joins the packets before the last one, each an 'O' followed by hex text. The last
// packet is the status and is left to the caller. Comparing i + 1 with the size avoids the
// unsigned wrap that size() - 1 would give for an empty reply.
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
  // The tools' numbers: never octal.
  reply = session.Handle("qRcmd," + Hex("map 010 0x10"));
  EXPECT_EQ(reply.packets.back(), "OK");
  EXPECT_EQ(cpu.MemoryMap(), std::make_pair(10, 16));
  // A usage error is an error, and changes nothing.
  for (const char *bad : {"map 1", "map 1 2 3", "map 0x1z 0", "map 1 x"}) {
    // The map set just before, 10 and 16, has to survive each of these, so arguments must be
    // checked completely before the CPU is called.
    reply = session.Handle("qRcmd," + Hex(bad));
    EXPECT_NE(MonitorOutput(reply).find("usage: monitor map"),
              std::string::npos)
        << bad;
    EXPECT_EQ(reply.packets.back()[0], 'E') << bad;
    EXPECT_EQ(cpu.MemoryMap(), std::make_pair(10, 16)) << bad;
  }

  KarvelTest::ScratchDir dir;
  KarvelTest::WriteFile(dir.File("prog.out"), "image");
  reply = session.Handle("qRcmd," + Hex("load " + dir.File("prog.out")));
  EXPECT_EQ(reply.packets.back(), "OK");
  // The reported line proves that the load reached the CPU; the 5 bytes are the length of "image".
  EXPECT_EQ(reported, std::vector<std::string>{"karvel-sim: loaded " +
                                               dir.File("prog.out") +
                                               " (5 bytes) into CPU_G"});
  // An unknown command prints the list of commands but still ends in an error, whereas an empty
  // one asks for the same help and ends in OK.
  reply = session.Handle("qRcmd," + Hex("frobnicate"));
  EXPECT_NE(MonitorOutput(reply).find("monitor load FILE"), std::string::npos);
  EXPECT_EQ(reply.packets.back()[0], 'E');
  // An empty monitor is help.
  reply = session.Handle("qRcmd,");
  EXPECT_NE(MonitorOutput(reply).find("monitor mdw ADDR [COUNT]"),
            std::string::npos);
  EXPECT_EQ(reply.packets.back(), "OK");
}

TEST_F(ToolsGdbSessionOverSim, MonitorLoadSendsAnAbsolutePathOfAnExistingFile) {
  KarvelTest::ScratchDir dir;
  KarvelTest::WriteFile(dir.File("prog.out"), "image");
  // From inside the directory the file can be named relatively, yet the CPU reports the full path,
  // so the session must have completed the name before passing it on.
  dir.Enter();
  Reply reply = session.Handle("qRcmd," + Hex("load prog.out"));
  EXPECT_EQ(reply.packets.back(), "OK");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], "karvel-sim: loaded " + dir.File("prog.out") +
                             " (5 bytes) into CPU_G");
  reply = session.Handle("qRcmd," + Hex("load missing.out"));
  EXPECT_EQ(reply.packets.back()[0], 'E');
  EXPECT_NE(MonitorOutput(reply).find("no file " + dir.File("missing.out")),
            std::string::npos)
      << MonitorOutput(reply);
  // The missing file was refused before the CPU was asked to load anything.
  EXPECT_EQ(reported.size(), 1u);
}

TEST_F(ToolsGdbSessionOverSim,
       MonitorReadsAndWritesMemoryRegistersAndRunControl) {
  // The rows run in order against one CPU, so later rows read what earlier ones wrote. Keep each
  // write ahead of its read when adding rows.
  struct Case {
    std::string command;
    // An empty string is found in any output, so such a row checks only the status.
    std::string output; ///< contained in the output
    bool ok;
  };
  // The first three writes put deadbeef at 0x200, 1234 at 0x204 and 56 at 0x206. Read as words,
  // the second is 00561234; read as halfwords, the first word splits into beef and dead, low half
  // first.
  const Case cases[] = {
      {"mww 0x200 0xdeadbeef", "", true},
      {"mwh 0x204 0x1234", "", true},
      {"mwb 0x206 0x56", "", true},
      {"mdw 0x200 2", "0x00000200: deadbeef 00561234\n", true},
      {"mdh 0x200 3", "0x00000200: beef dead 1234\n", true},
      {"mdb 0x204", "0x00000204: 34\n", true},
      // A mistake gets the usage with what each argument may be.
      {"mwb 0x200 0x100",
       "usage: monitor mwb ADDR VALUE: ADDR a byte address below "
       "0x400000000; VALUE 0 to 0xff, or a negative one down to -0x80000000 "
       "(its low 8 bits); numbers decimal or 0x-hex\n",
       false},
      {"mwh 0x200 0x10000", "VALUE 0 to 0xffff", false},
      {"mww 0x200 0x100000000", "VALUE 32-bit (-0x80000000 to 0xffffffff)",
       false},
      {"mdw 0x200 0",
       "usage: monitor mdw ADDR [COUNT]: ADDR a byte address below "
       "0x400000000; COUNT 1 to 4096 (default 1)",
       false},
      {"mdb 0x200 4097", "COUNT 1 to 4096", false},
      {"mdh 0x400000000", "ADDR a byte address below 0x400000000", false},
      {"mdw", "usage: monitor mdw", false},
      {"reg R3 0x100000000",
       "usage: monitor reg [NAME [VALUE]]: NAME as the "
       "target description has it",
       false},
      {"map 1", "FIRST and SECOND 32-bit", false},
      {"reg r3 0x33", "R3      0x00000033\n", true},
      {"reg R3", "R3      0x00000033\n", true},
      {"reg CPSR", "CPSR    0x00000000 (faked)", true},
      {"reg NOPE", "no register NOPE", false},
      {"halt", "CPU_G halted", true},
      {"resume", "CPU_G resumed", true},
      {"halt now", "usage: monitor halt: takes nothing", false},
      // OpenOCD's reset in its forms: refused with the reason.
      {"reset",
       "CPU_G has no reset: the CPU's interface offers pause, "
       "resume, a program load and a memory map change",
       false},
      {"reset halt", "'monitor load FILE' loads the program again", false},
  };
  for (const Case &c : cases) {
    const Reply reply = session.Handle("qRcmd," + Hex(c.command));
    EXPECT_NE(MonitorOutput(reply).find(c.output), std::string::npos)
        << c.command << "\n"
        << MonitorOutput(reply);
    EXPECT_EQ(reply.packets.back() == "OK", c.ok) << c.command;
  }
  std::vector<int> words(2, 0);
  // The CPU counts in units of two bytes, so byte address 0x200 is unit 0x100, and 4 units fill
  // the two 32-bit words.
  ASSERT_EQ(cpu.MemoryRead(words.data(), 0x100, 4, 0), 0);
  EXPECT_EQ(static_cast<unsigned>(words[0]), 0xdeadbeefu);
  EXPECT_EQ(words[1], 0x00561234);
  // The table's halt row is followed by a resume row, and the refused reset rows after them must
  // not have stopped the CPU.
  EXPECT_TRUE(cpu.IsRunning());
  const std::string all = MonitorOutput(session.Handle("qRcmd," + Hex("reg")));
  EXPECT_NE(all.find("PC      0x"), std::string::npos) << all;
  EXPECT_NE(all.find("R15     0x"), std::string::npos) << all;
}

TEST_F(ToolsGdbSessionOverSim, MemoryReadsAreCappedToThePacketSize) {
  const std::string reply = Answer("m0,40000");
  // The 4 added characters are the frame around the payload: '$', '#' and two checksum digits.
  EXPECT_LE(reply.size() + 4, KarvelGdb::MaxPacketSize);
  // The request asks for 0x40000 bytes, which would need twice as many hex digits. gdb accepts a
  // shorter answer and asks for the rest, so the read is cut instead of refused.
  EXPECT_EQ(reply.size(), 2 * KarvelGdb::MaxReplyBytes());
  EXPECT_EQ(reply.find_first_not_of('0'), std::string::npos);
}

TEST_F(ToolsGdbSessionOverSim, TheMemoryMapCoversTheCpusUnitAddresses) {
  const std::string map = Answer("qXfer:memory-map:read::0,1000");
  ASSERT_FALSE(map.empty());
  // The 'l' marks the last part, so the whole map fitted into the requested 0x1000 bytes and can
  // be searched as it is.
  EXPECT_EQ(map[0], 'l');
  // 2^32 units of two bytes.
  EXPECT_NE(map.find("<memory type=\"ram\" start=\"0x0\" "
                     "length=\"0x200000000\"/>"),
            std::string::npos)
      << map;
  // The memory map has no annexes, so naming one is an invalid request.
  EXPECT_EQ(Answer("qXfer:memory-map:read:x:0,10"), "E16");
}

// A CPU whose interface knows no SP: gdb's arm model needs one, so it is
// faked and gdb can still write everything else.
class CpuWithoutSp : public KarvelTest::FakeHost {
public:
  using FakeHost::FakeHost;
  // Tests for null before building a string, as a string can't be made from a null pointer. Other
  // names, and null itself, go on to the base class.
  int GetRegisterId(const char *name, int *id) override {
    if (name && std::string(name) == "SP")
      return -1;
    return FakeHost::GetRegisterId(name, id);
  }
};

TEST_F(ToolsGdbSessionOverSim, CoreRegistersTheCpuLacksAreFakedAndWritable) {
  // Forwards to the same CPU as the fixture's recorder, so what this session writes can be read
  // back from cpu at the end.
  CpuWithoutSp lacking(KarvelTest::HostAnswers::ForwardingTo(cpu));
  GdbSession mine(lacking, description, "CPU_G", [](const std::string &) {});
  const std::uint64_t sp = NumberOf(description, "SP");
  const std::uint64_t r13 = NumberOf(description, "R13");
  auto p = [](std::uint64_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "%llx",
                  static_cast<unsigned long long>(number));
    return std::string(text);
  };
  EXPECT_EQ(mine.Handle("p" + p(sp)).packets.at(0), "00000000");
  // A faked register keeps what gdb writes to it: 00800000 is 0x8000 lowest byte first, and the
  // next read returns it unchanged.
  EXPECT_EQ(mine.Handle("P" + p(sp) + "=00800000").packets.at(0), "OK");
  EXPECT_EQ(mine.Handle("p" + p(sp)).packets.at(0), "00800000");
  // CPSR is in the list too, because the simulated CPU has no such register either.
  EXPECT_EQ(mine.FakedRegisters(), (std::vector<std::string>{"SP", "CPSR"}));
  // The CPU's own registers outside the core feature are not faked.
  EXPECT_EQ(mine.Handle("p" + p(r13)).packets.at(0), "00000000");
  const Reply info = mine.Handle("qRcmd," + Hex("info"));
  EXPECT_NE(MonitorOutput(info).find("faked registers:  SP CPSR"),
            std::string::npos)
      << MonitorOutput(info);
  // G writes the faked SP locally and the real PC on the CPU.
  std::string all = mine.Handle("g").packets.at(0);
  const std::uint64_t pc = NumberOf(description, "PC");
  // Both values are patched into a complete g answer, since G carries the whole register file.
  // Number times 8 is the offset in hex digits, as in g.
  all.replace(sp * 8, 8, "00100000");
  all.replace(pc * 8, 8, "00010000");
  EXPECT_EQ(mine.Handle("G" + all).packets.at(0), "OK");
  EXPECT_EQ(mine.Handle("p" + p(sp)).packets.at(0), "00100000");
  int pcId = -1;
  int value = 0;
  cpu.GetRegisterId("PC", &pcId);
  cpu.RegisterRead(pcId, &value);
  // The bytes 00 01 00 00 are 0x100, read here from the CPU itself and not through the session.
  EXPECT_EQ(value, 0x100);
}

} // namespace
