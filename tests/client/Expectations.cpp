#include "Expectations.h"

#include <gtest/gtest.h>

namespace KarvelClientTest {

using Orvo::Mek::Wexen::CpuInfo;

CallbackRecord &LastCallback() {
  static CallbackRecord record;
  return record;
}

void RecordCallback(int value, int context, int status) {
  CallbackRecord &record = LastCallback();
  ++record.calls;
  record.value = value;
  record.context = context;
  record.status = status;
}

void ExpectIceExceptionValues(Orvo::Mek::Wexen::TargetAdapter *adapter,
                              const ClientDir &log, const std::string &label) {
  ASSERT_NE(nullptr, adapter);
  CpuInfo *before = nullptr;
  adapter->GetCpuInfo(&before);

  EXPECT_NO_THROW(adapter->LoadOutFile("program.out"));
  EXPECT_EQ(0, adapter->GetType());
  EXPECT_EQ(0, adapter->GetSiliconRevision());
  EXPECT_FALSE(adapter->IsSimulator());
  EXPECT_EQ(-1, adapter->TargetPause());
  EXPECT_EQ(-1, adapter->TargetResume());

  int words[4] = {0x1234, 0x5678, 0x9ABC, 0xDEF0};
  EXPECT_EQ(-1, adapter->MemoryWrite(words, 0x40, 1, 2));
  EXPECT_EQ(0x1234, words[0]);
  EXPECT_EQ(-1, adapter->MemoryRead(words, 0x40, 1, 2));
  EXPECT_EQ(0, words[0]) << "a failed read still clears the first word";
  EXPECT_EQ(0x5678, words[1]);

  EXPECT_EQ(-1, adapter->RegisterWrite(4, 0x99));
  int value = 0x5A5A;
  EXPECT_EQ(-1, adapter->RegisterRead(4, &value));
  EXPECT_EQ(0x5A5A, value) << "a failed read leaves the caller's value";
  int registerId = 77;
  EXPECT_EQ(-1, adapter->GetRegisterId("R2", &registerId));
  EXPECT_EQ(77, registerId) << "a failed lookup leaves the caller's id";
  EXPECT_EQ(-1, adapter->ModifyMemoryMap(0x100, 0x200));

  LastCallback() = {};
  EXPECT_EQ(-1, adapter->RequestRegisterRead(4, 0x0C0FFEE, RecordCallback));
  EXPECT_EQ(1, LastCallback().calls);
  EXPECT_EQ(0, LastCallback().value);
  EXPECT_EQ(0x0C0FFEE, LastCallback().context);
  EXPECT_EQ(-1, LastCallback().status);

  // The description was read at construction and needs no server.
  CpuInfo *after = nullptr;
  adapter->GetCpuInfo(&after);
  EXPECT_EQ(before, after);
  ASSERT_NE(nullptr, after);
  char text[64];
  EXPECT_EQ(0, after->GetLabel(text, sizeof text));
  EXPECT_EQ(label, text);

  EXPECT_EQ(1, log.Count("Karvel: [MemoryWrite]addr:0x40  page:2  length=1  "
                         "value=0x1234   Ice Exception",
                         MarkE));
  EXPECT_EQ(1, log.Count("Karvel: [MemoryRead] addr:0x40  page:2  length=1  "
                         "value=0x0  Ice Exception.",
                         MarkE));
  EXPECT_EQ(1, log.Count("Karvel: register 4 write value 0x99 Ice Exception.",
                         MarkE));
  // Once directly, once inside RequestRegisterRead.
  EXPECT_EQ(
      2, log.Count("Karvel: register 4 read value 0x0 Ice Exception.", MarkE));
  EXPECT_EQ(1, log.Count("Karvel: Get register id=0   Ice Exception.", MarkE));
  EXPECT_EQ(1, log.Count("Karvel: Modify Memory Map Ice Exception.", MarkE));
  int errorLines = 0;
  for (const LogLine &line : log.Log())
    if (line.marks == MarkE)
      ++errorLines;
  EXPECT_EQ(7, errorLines) << "GetType, GetSiliconRevision, IsSimulator, "
                              "LoadOutFile and run control log nothing";
}

} // namespace KarvelClientTest
