// SPDX-License-Identifier: MIT
#include "FakeHost.h"

#include <Karvel/TargetRules.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace KarvelTest {

std::string Hex(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
  return text;
}

std::string WordsText(const int *words, std::size_t count) {
  if (count > 8) {
    const auto nonZero =
        std::count_if(words, words + count, [](int word) { return word != 0; });
    return "<" + std::to_string(count) + " words, " + std::to_string(nonZero) +
           " non-zero>";
  }
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i)
    text += (i ? "," : "") + Hex(words[i]);
  return text + "]";
}

std::string WordsText(const std::vector<int> &words) {
  return WordsText(words.data(), words.size());
}

HostAnswers HostAnswers::WithoutCpuInfo() {
  HostAnswers answers;
  answers.noCpuInfo = true;
  return answers;
}

HostAnswers HostAnswers::Failing(int status) {
  HostAnswers answers;
  answers.targetType = 0;
  answers.siliconRevision = 0;
  answers.simulator = false;
  answers.labelResult = status;
  answers.memoryWriteResult = status;
  answers.memoryReadResult = status;
  answers.registerIdResult = status;
  answers.registerWriteResult = status;
  answers.registerReadResult = status;
  answers.modifyMemoryMapResult = status;
  answers.pauseResult = status;
  answers.resumeResult = status;
  return answers;
}

HostAnswers HostAnswers::Idle() {
  HostAnswers answers = Failing();
  answers.noCpuInfo = true;
  answers.recordsCalls = false;
  return answers;
}

HostAnswers
HostAnswers::FailingOperations(const std::string &label,
                               const std::map<std::string, int> &statuses) {
  const auto status = [&](const char *operation) {
    const auto found = statuses.find(operation);
    return found == statuses.end() ? 0 : found->second;
  };
  HostAnswers answers;
  answers.label = label;
  answers.processorType = 8716;
  answers.targetType = 8716;
  answers.siliconRevision = 1;
  answers.memoryWriteResult = status("write");
  answers.memoryReadResult = status("read");
  answers.readsAddresses = true;
  answers.registerId = 0;
  answers.registerIdResult = status("regid");
  answers.registerWriteResult = status("regwrite");
  answers.registerValue = 0;
  answers.registerReadResult = status("regread");
  answers.modifyMemoryMapResult = status("map");
  answers.pauseResult = status("pause");
  answers.resumeResult = status("resume");
  const auto largest = statuses.find("largest");
  if (largest != statuses.end())
    answers.largestTransfer = largest->second;
  return answers;
}

HostAnswers HostAnswers::ForwardingTo(Orvo::Mek::Wexen::TargetAdapter &inner) {
  HostAnswers answers;
  answers.forwardTo = &inner;
  Orvo::Mek::Wexen::CpuInfo *info = nullptr;
  inner.GetCpuInfo(&info);
  if (info)
    answers.processorType = info->GetProcessorType();
  return answers;
}

template <class Body> auto FakeHost::Run(const std::string &call, Body body) {
  const std::string operation = call.substr(0, call.find('('));
  Record(call);
  CallHook currentCallHook;
  {
    std::lock_guard<std::mutex> guard(mutex);
    currentCallHook = callHook;
  }
  if (currentCallHook)
    currentCallHook(call);
  RunHook(operation, true);
  struct Leave {
    FakeHost &host;
    const std::string &operation;
    ~Leave() { host.RunHook(operation, false); }
  } leave{*this, operation};
  return body();
}

int FakeCpuInfo::GetProcessorID() {
  return host.Run("GetProcessorID()",
                  [this] { return host.answers.processorId; });
}

int FakeCpuInfo::GetProcessorType() {
  return host.Run("GetProcessorType()",
                  [this] { return host.answers.processorType; });
}

int FakeCpuInfo::GetLabel(char *buffer, std::uint32_t size) {
  return host.Run("GetLabel(" + std::to_string(size) + ")", [&] {
    const HostAnswers &answers = host.answers;
    if (answers.labelOverrun) {
      // Fills the whole buffer with label text and no terminator.
      for (std::uint32_t i = 0; i < size; ++i)
        buffer[i] = answers.label[i % answers.label.size()];
      return answers.labelResult;
    }
    if (answers.labelResult != 0)
      return answers.labelResult;
    if (size < answers.label.size() + 1)
      return -1;
    std::memcpy(buffer, answers.label.c_str(), answers.label.size() + 1);
    return 0;
  });
}

FakeHost::FakeHost(HostAnswers answers)
    : answers(std::move(answers)), cpuInfo(*this) {}

FakeHost::~FakeHost() {
  if (onDestruction)
    onDestruction();
}

void FakeHost::Record(const std::string &call) {
  if (!answers.recordsCalls)
    return;
  std::lock_guard<std::mutex> guard(mutex);
  calls.push_back(call);
}

bool FakeHost::RecordTransfer(bool write, int address, int length) {
  if (answers.recordsCalls) {
    std::lock_guard<std::mutex> guard(mutex);
    transfers.push_back({write, address, length});
  }
  if (answers.largestTransfer && length > *answers.largestTransfer)
    return true;
  if (!answers.failAt)
    return false;
  const auto first = static_cast<unsigned>(address);
  const auto fail = static_cast<unsigned>(*answers.failAt);
  return fail >= first && fail - first < static_cast<unsigned>(length);
}

void FakeHost::RunHook(const std::string &operation, bool enter) {
  Hook current;
  {
    std::lock_guard<std::mutex> guard(mutex);
    current = hook;
  }
  if (current)
    current(operation, enter);
}

std::uint32_t FakeHost::BufferWords(int length) const {
  return Karvel::TransferSize(answers.processorType, length) / 4;
}

std::vector<std::string> FakeHost::Calls() const {
  std::lock_guard<std::mutex> guard(mutex);
  return calls;
}

void FakeHost::ClearCalls() {
  std::lock_guard<std::mutex> guard(mutex);
  calls.clear();
  transfers.clear();
  lookups.clear();
}

std::vector<FakeHost::Transfer> FakeHost::Transfers() const {
  std::lock_guard<std::mutex> guard(mutex);
  return transfers;
}

std::vector<std::string> FakeHost::RegisterLookups() const {
  std::lock_guard<std::mutex> guard(mutex);
  return lookups;
}

void FakeHost::SetHook(Hook newHook) {
  std::lock_guard<std::mutex> guard(mutex);
  hook = std::move(newHook);
}

void FakeHost::SetCallHook(CallHook newHook) {
  std::lock_guard<std::mutex> guard(mutex);
  callHook = std::move(newHook);
}

void FakeHost::LoadOutFile(const char *fileName) {
  Run("LoadOutFile(" + std::string(fileName) + ")", [&] {
    if (answers.forwardTo)
      answers.forwardTo->LoadOutFile(fileName);
    return 0;
  });
}

void FakeHost::GetCpuInfo(Orvo::Mek::Wexen::CpuInfo **out) {
  Run("GetCpuInfo()", [&] {
    if (answers.forwardTo)
      answers.forwardTo->GetCpuInfo(out);
    else if (!answers.noCpuInfo)
      *out = &cpuInfo;
    return 0;
  });
}

int FakeHost::GetType() {
  return Run("GetType()", [this] {
    return answers.forwardTo ? answers.forwardTo->GetType()
                             : answers.targetType;
  });
}

int FakeHost::GetSiliconRevision() {
  return Run("GetSiliconRevision()", [this] {
    return answers.forwardTo ? answers.forwardTo->GetSiliconRevision()
                             : answers.siliconRevision;
  });
}

int FakeHost::MemoryWrite(int *buffer, int address, int length,
                          unsigned short page) {
  // The host reads exactly the words its contract gives it, no more.
  return Run("MemoryWrite(" + Hex(address) + "," + std::to_string(length) +
                 "," + std::to_string(page) + "," +
                 WordsText(buffer, BufferWords(length)) + ")",
             [&] {
               if (RecordTransfer(true, address, length))
                 return -1;
               if (answers.forwardTo)
                 return answers.forwardTo->MemoryWrite(buffer, address, length,
                                                       page);
               if (answers.keepsWrites) {
                 const std::uint32_t words = BufferWords(length);
                 std::lock_guard<std::mutex> guard(writesMutex);
                 std::vector<int> &kept = memory[{page, address}];
                 if (kept.size() < words)
                   kept.resize(words);
                 std::copy_n(buffer, words, kept.begin());
               }
               return answers.memoryWriteResult;
             });
}

int FakeHost::MemoryRead(int *buffer, int address, int length,
                         unsigned short page) {
  const std::uint32_t room = BufferWords(length);
  return Run("MemoryRead(" + Hex(address) + "," + std::to_string(length) + "," +
                 std::to_string(page) + ",room=" + std::to_string(room) + ")",
             [&] {
               if (RecordTransfer(false, address, length))
                 return -1;
               if (answers.forwardTo)
                 return answers.forwardTo->MemoryRead(buffer, address, length,
                                                      page);
               if (answers.readsAddresses) {
                 const std::uint32_t unitsPerWord =
                     Karvel::UnitsPerWord(answers.processorType);
                 for (std::uint32_t i = 0; i < room; ++i)
                   buffer[i] = static_cast<int>(
                       static_cast<std::uint32_t>(address) + i * unitsPerWord);
                 return answers.memoryReadResult;
               }
               if (answers.keepsWrites) {
                 std::lock_guard<std::mutex> guard(writesMutex);
                 const auto found = memory.find({page, address});
                 const std::size_t kept =
                     found == memory.end() ? 0 : found->second.size();
                 for (std::uint32_t i = 0; i < room; ++i)
                   buffer[i] = i < kept ? found->second[i] : 0;
                 return answers.memoryReadResult;
               }
               const std::size_t count =
                   std::min<std::size_t>(room, answers.readWords.size());
               std::copy_n(answers.readWords.begin(), count, buffer);
               return answers.memoryReadResult;
             });
}

int FakeHost::RegisterWrite(int registerId, int value) {
  return Run("RegisterWrite(" + std::to_string(registerId) + "," + Hex(value) +
                 ")",
             [&] {
               if (answers.forwardTo)
                 return answers.forwardTo->RegisterWrite(registerId, value);
               if (answers.keepsWrites) {
                 std::lock_guard<std::mutex> guard(writesMutex);
                 registers[registerId] = value;
               }
               return answers.registerWriteResult;
             });
}

int FakeHost::RegisterRead(int registerId, int *value) {
  return Run("RegisterRead(" + std::to_string(registerId) + ")", [&] {
    if (answers.forwardTo)
      return answers.forwardTo->RegisterRead(registerId, value);
    if (answers.keepsWrites) {
      std::lock_guard<std::mutex> guard(writesMutex);
      *value = registers[registerId];
    } else if (answers.registerReadWrites) {
      *value = answers.registerValue;
    }
    return answers.registerReadResult;
  });
}

int FakeHost::GetRegisterId(const char *registerName, int *registerId) {
  const std::string name = registerName ? registerName : "(null)";
  return Run(
      "GetRegisterId(" + name + ",preset=" + std::to_string(*registerId) + ")",
      [&] {
        if (answers.recordsCalls) {
          std::lock_guard<std::mutex> guard(mutex);
          lookups.push_back(name);
        }
        if (answers.forwardTo)
          return answers.forwardTo->GetRegisterId(registerName, registerId);
        *registerId = answers.registerId;
        return answers.registerIdResult;
      });
}

int FakeHost::ModifyMemoryMap(int first, int second) {
  return Run("ModifyMemoryMap(" + Hex(first) + "," + Hex(second) + ")", [&] {
    return answers.forwardTo ? answers.forwardTo->ModifyMemoryMap(first, second)
                             : answers.modifyMemoryMapResult;
  });
}

int FakeHost::RequestRegisterRead(
    int registerId, int context,
    Orvo::Mek::Wexen::RegisterReadCallback callback) {
  // The server has no use for it: a call shows up as a wrong record.
  return Run("RequestRegisterRead(" + std::to_string(registerId) + "," +
                 std::to_string(context) + ")",
             [&] {
               return answers.forwardTo
                          ? answers.forwardTo->RequestRegisterRead(
                                registerId, context, callback)
                          : -1;
             });
}

bool FakeHost::IsSimulator() {
  return Run("IsSimulator()", [this] {
    return answers.forwardTo ? answers.forwardTo->IsSimulator()
                             : answers.simulator;
  });
}

int FakeHost::TargetPause() {
  return Run("TargetPause()", [this] {
    if (answers.pauseThrows)
      throw std::runtime_error("host failure");
    return answers.forwardTo ? answers.forwardTo->TargetPause()
                             : answers.pauseResult;
  });
}

int FakeHost::TargetResume() {
  return Run("TargetResume()", [this] {
    return answers.forwardTo ? answers.forwardTo->TargetResume()
                             : answers.resumeResult;
  });
}

} // namespace KarvelTest
