// SPDX-License-Identifier: MIT
#include "OperationTable.h"
#include "TestSupport.h"

#include "FakeHost.h"

namespace KarvelTest {

using Orvo::Mek::Wexen::MemoryLocation;
using Orvo::Mek::Wexen::MemoryLocationPair;
using Orvo::Mek::Wexen::MemoryWordSeq;
using Orvo::Mek::Wexen::TargetAdapterICEPrx;

namespace {

std::string Ret(int result) { return "ret=" + std::to_string(result); }

} // namespace

const std::vector<Operation> &Operations() {
  static const std::vector<Operation> table = {
      {"LoadOutFile",
       [](TargetAdapterICEPrx &p) {
         return Ret(p.LoadOutFile("C:\\prog\\app.out"));
       },
       "ret=0",
       "ret=-1",
       {"LoadOutFile(C:\\prog\\app.out)"},
       false},
      {"GetProcessorID",
       [](TargetAdapterICEPrx &p) {
         int id = -7;
         const int ret = p.GetProcessorID(id);
         return Ret(ret) + " processorId=" + Hex(id);
       },
       "ret=0 processorId=0x21c80",
       "ret=-1 processorId=0x0",
       {"GetProcessorID()"},
       true},
      {"GetProcessorType",
       [](TargetAdapterICEPrx &p) {
         int type = -7;
         const int ret = p.GetProcessorType(type);
         return Ret(ret) + " processorType=" + std::to_string(type);
       },
       "ret=0 processorType=8716",
       "ret=-1 processorType=0",
       {"GetProcessorType()"},
       true},
      {"GetLabel",
       [](TargetAdapterICEPrx &p) {
         std::string label = "stale";
         const int ret = p.GetLabel(label);
         return Ret(ret) + " label=" + label;
       },
       "ret=0 label=CPU_A",
       "ret=-1 label=",
       {"GetLabel(260)"},
       true},
      {"GetType",
       [](TargetAdapterICEPrx &p) {
         int type = -7;
         const int ret = p.GetType(type);
         return Ret(ret) + " targetType=" + std::to_string(type);
       },
       "ret=0 targetType=9321",
       "ret=-1 targetType=0",
       {"GetType()"},
       false},
      {"GetSiliconRevision",
       [](TargetAdapterICEPrx &p) {
         int revision = -7;
         const int ret = p.GetSiliconRevision(revision);
         return Ret(ret) + " siliconRevision=" + std::to_string(revision);
       },
       "ret=0 siliconRevision=3",
       "ret=-1 siliconRevision=0",
       {"GetSiliconRevision()"},
       false},
      {"MemoryWrite",
       [](TargetAdapterICEPrx &p) {
         int written = -7;
         const int ret = p.MemoryWrite(
             MemoryLocation{7, 0x2000},
             KarvelTest::Words({0x5A5A0001, 0x5A5A0002}), 3, written);
         return Ret(ret) + " writtenLength=" + std::to_string(written);
       },
       "ret=0 writtenLength=3",
       "ret=-1 writtenLength=0",
       // Three units of two bytes: 6 bytes rounded to two words.
       {"GetProcessorType()",
        "MemoryWrite(0x2000,3,7,[0x5a5a0001,0x5a5a0002])"},
       true},
      {"MemoryRead",
       [](TargetAdapterICEPrx &p) {
         MemoryWordSeq data = {99};
         int read = -7;
         const int ret = p.MemoryRead(MemoryLocation{7, 0x2000}, 3, data, read);
         return Ret(ret) + " data=" + WordsText(data) +
                " readLength=" + std::to_string(read);
       },
       "ret=0 data=[0x11a1,0x22a2] readLength=3",
       "ret=-1 data=[] readLength=0",
       {"GetProcessorType()", "MemoryRead(0x2000,3,7,room=2)"},
       true},
      {"GetRegisterId",
       [](TargetAdapterICEPrx &p) {
         int id = -7;
         const int ret = p.GetRegisterId("R5", id);
         return Ret(ret) + " registerId=" + std::to_string(id);
       },
       "ret=0 registerId=7",
       "ret=-1 registerId=0",
       {"GetRegisterId(R5,preset=0)"},
       false},
      {"RegisterWrite",
       [](TargetAdapterICEPrx &p) { return Ret(p.RegisterWrite(7, 0xCAFE)); },
       "ret=11",
       "ret=-1",
       {"RegisterWrite(7,0xcafe)"},
       false},
      {"RegisterRead",
       [](TargetAdapterICEPrx &p) {
         int value = -7;
         const int ret = p.RegisterRead(7, value);
         return Ret(ret) + " value=" + Hex(value);
       },
       "ret=0 value=0x1234",
       "ret=-1 value=0x0",
       {"RegisterRead(7)"},
       false},
      {"ModifyMemoryMap",
       [](TargetAdapterICEPrx &p) {
         return Ret(
             p.ModifyMemoryMap(MemoryLocationPair{{1, 0x100}, {2, 0x200}}));
       },
       "ret=12",
       "ret=-1",
       {"ModifyMemoryMap(0x100,0x200)"},
       false},
      {"IsSimulator",
       [](TargetAdapterICEPrx &p) {
         bool simulator = false;
         const int ret = p.IsSimulator(simulator);
         return Ret(ret) + " simulator=" + (simulator ? "true" : "false");
       },
       "ret=1 simulator=true",
       "ret=-1 simulator=false",
       {"IsSimulator()"},
       false},
      {"TargetPause",
       [](TargetAdapterICEPrx &p) { return Ret(p.TargetPause()); },
       "ret=13",
       "ret=-1",
       {"TargetPause()"},
       false},
      {"TargetResume",
       [](TargetAdapterICEPrx &p) { return Ret(p.TargetResume()); },
       "ret=14",
       "ret=-1",
       {"TargetResume()"},
       false},
  };
  return table;
}

std::string OperationName(const Operation &operation) { return operation.name; }

void PrintTo(const Operation &operation, std::ostream *out) {
  *out << operation.name;
}

} // namespace KarvelTest
