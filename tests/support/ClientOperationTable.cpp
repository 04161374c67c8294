// SPDX-License-Identifier: MIT
#include "ClientOperationTable.h"

#include <cstring>

namespace KarvelTest {

using Orvo::Mek::Wexen::CpuInfo;
using Orvo::Mek::Wexen::TargetAdapter;

// Calls each client operation with fixed arguments and reduces the outcome to one int, which tests
// compare with the table's expected failure value. Operations that write through a pointer or call
// back go through helpers, which also check what the caller was left with and answer Inconsistent
// on a contradiction. Callback values travel through a thread-local record, so it must be read on
// the thread where the callback ran.
CallbackRecord &LastCallback() {
  thread_local CallbackRecord record;
  return record;
}

void RecordCallback(int value, int context, int status) {
  CallbackRecord &record = LastCallback();
  // Counts up instead of setting 1, so a callback that runs twice is noticed. The caller must
  // clear the record before each request.
  ++record.calls;
  record.value = value;
  record.context = context;
  record.status = status;
}

namespace {

constexpr int Inconsistent = ClientOperation::Inconsistent;

// The value is 0x0 although ReadRegister passes in 0x5A5A: the line does not show what the
// caller's variable held.
const char *const RegisterReadFailed =
    "Karvel: register 4 read value 0x0 Ice Exception.";

int WriteMemory(TargetAdapter *client, const ClientCpu &) {
  int words[4] = {0x1234, 0x5678, 0x9ABC, 0xDEF0};
  // The length (1) comes before the page (2) here, while the expected log line names the page
  // first.
  const int status = client->MemoryWrite(words, 0x40, 1, 2);
  if (words[0] != 0x1234)
    return Inconsistent; // the caller's words are never written
  return status;
}

// A failed read still clears the first word, and only that one.
int ReadMemory(TargetAdapter *client, const ClientCpu &) {
  // Distinct nonzero words make a cleared one visible. With length 1, a change to words[1] would
  // mean the call wrote past the requested range.
  int words[4] = {0x1234, 0x5678, 0x9ABC, 0xDEF0};
  const int status = client->MemoryRead(words, 0x40, 1, 2);
  if (status != 0 && (words[0] != 0 || words[1] != 0x5678))
    return Inconsistent;
  return status;
}

// A failed read leaves the caller's value.
int ReadRegister(TargetAdapter *client, const ClientCpu &) {
  int value = 0x5A5A;
  const int status = client->RegisterRead(4, &value);
  if (status != 0 && value != 0x5A5A)
    return Inconsistent;
  return status;
}

// A failed lookup leaves the caller's id.
int FindRegister(TargetAdapter *client, const ClientCpu &) {
  int id = 77;
  const int status = client->GetRegisterId("R2", &id);
  if (status != 0 && id != 77)
    return Inconsistent;
  return status;
}

// The callback runs once, with the call's context and status, and a value of
// 0 when the read failed.
int RequestRegister(TargetAdapter *client, const ClientCpu &) {
  LastCallback() = {};
  const int status = client->RequestRegisterRead(4, 0x0C0FFEE, RecordCallback);
  const CallbackRecord &record = LastCallback();
  // For a failed read with status -1 the record must hold one call, value 0, context 0x0C0FFEE and
  // status -1. After a successful read the value is not checked.
  if (record.calls != 1 || record.context != 0x0C0FFEE ||
      record.status != status || (status != 0 && record.value != 0))
    return Inconsistent;
  return status;
}

// The description was read at construction and needs no server.
int ReadCpuInfo(TargetAdapter *client, const ClientCpu &cpu) {
  CpuInfo *first = nullptr;
  CpuInfo *second = nullptr;
  client->GetCpuInfo(&first);
  client->GetCpuInfo(&second);
  char label[64] = {};
  // Both calls must hand out the same object, and its label and processor type must match the cpu
  // passed in. The label has to fit 64 bytes with its terminator.
  if (!first || first != second || first->GetLabel(label, sizeof label) != 0 ||
      cpu.label != label || first->GetProcessorType() != cpu.processorType)
    return Inconsistent;
  return 0;
}

} // namespace

const std::vector<ClientOperation> &ClientOperations() {
  // Built on the first call and kept until the program ends, so references to its entries stay
  // valid.
  static const std::vector<ClientOperation> table = {
      {"LoadOutFile",
       [](TargetAdapter *c, const ClientCpu &) {
         // The operation's result is not looked at, so this entry yields 0 whether or not the
         // remote call worked.
         c->LoadOutFile("program.out");
         return 0;
       },
       0,
       {}},
      {"GetCpuInfo", ReadCpuInfo, 0, {}},
      {"GetType",
       [](TargetAdapter *c, const ClientCpu &) { return c->GetType(); },
       0,
       {}},
      {"GetSiliconRevision",
       [](TargetAdapter *c, const ClientCpu &) {
         return c->GetSiliconRevision();
       },
       0,
       {}},
      {"MemoryWrite",
       WriteMemory,
       -1,
       {"Karvel: [MemoryWrite]addr:0x40  page:2  length=1  value=0x1234   Ice "
        "Exception"}},
      {"MemoryRead",
       ReadMemory,
       -1,
       {"Karvel: [MemoryRead] addr:0x40  page:2  length=1  value=0x0  Ice "
        "Exception."}},
      {"RegisterWrite",
       [](TargetAdapter *c, const ClientCpu &) {
         return c->RegisterWrite(4, 0x99);
       },
       -1,
       {"Karvel: register 4 write value 0x99 Ice Exception."}},
      {"RegisterRead", ReadRegister, -1, {RegisterReadFailed}},
      {"GetRegisterId",
       FindRegister,
       -1,
       {"Karvel: Get register id=0   Ice Exception."}},
      {"ModifyMemoryMap",
       [](TargetAdapter *c, const ClientCpu &) {
         return c->ModifyMemoryMap(0x100, 0x200);
       },
       -1,
       {"Karvel: Modify Memory Map Ice Exception."}},
      // The read inside logs its own failure.
      {"RequestRegisterRead", RequestRegister, -1, {RegisterReadFailed}},
      {"IsSimulator",
       [](TargetAdapter *c, const ClientCpu &) {
         // A failed call is expected to give 0, the same as a plain false, so the result alone
         // does not reveal the failure.
         return c->IsSimulator() ? 1 : 0;
       },
       0,
       {}},
      {"TargetPause",
       [](TargetAdapter *c, const ClientCpu &) { return c->TargetPause(); },
       -1,
       {}},
      {"TargetResume",
       [](TargetAdapter *c, const ClientCpu &) { return c->TargetResume(); },
       -1,
       {}},
  };
  return table;
}

} // namespace KarvelTest
