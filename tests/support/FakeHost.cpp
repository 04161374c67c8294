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

template <class Body> auto FakeHost::Run(const std::string &call, Body body) {
  const std::string operation = call.substr(0, call.find('('));
  Record(call);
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
}

void FakeHost::SetHook(Hook newHook) {
  std::lock_guard<std::mutex> guard(mutex);
  hook = std::move(newHook);
}

void FakeHost::LoadOutFile(const char *fileName) {
  Run("LoadOutFile(" + std::string(fileName) + ")", [] { return 0; });
}

void FakeHost::GetCpuInfo(Orvo::Mek::Wexen::CpuInfo **out) {
  Run("GetCpuInfo()", [&] {
    if (!answers.noCpuInfo)
      *out = &cpuInfo;
    return 0;
  });
}

int FakeHost::GetType() {
  return Run("GetType()", [this] { return answers.targetType; });
}

int FakeHost::GetSiliconRevision() {
  return Run("GetSiliconRevision()",
             [this] { return answers.siliconRevision; });
}

int FakeHost::MemoryWrite(int *buffer, int address, int length,
                          unsigned short page) {
  // The host reads exactly the words its contract gives it, no more.
  return Run("MemoryWrite(" + Hex(address) + "," + std::to_string(length) +
                 "," + std::to_string(page) + "," +
                 WordsText(buffer, BufferWords(length)) + ")",
             [&] {
               if (answers.keepsWrites) {
                 const std::uint32_t words = BufferWords(length);
                 std::lock_guard<std::mutex> guard(writesMutex);
                 for (std::uint32_t i = 0; i < words; ++i)
                   memory[{page, address, i}] = buffer[i];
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
               if (answers.keepsWrites) {
                 std::lock_guard<std::mutex> guard(writesMutex);
                 for (std::uint32_t i = 0; i < room; ++i) {
                   auto found = memory.find({page, address, i});
                   buffer[i] = found == memory.end() ? 0 : found->second;
                 }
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
               if (answers.keepsWrites) {
                 std::lock_guard<std::mutex> guard(writesMutex);
                 registers[registerId] = value;
               }
               return answers.registerWriteResult;
             });
}

int FakeHost::RegisterRead(int registerId, int *value) {
  return Run("RegisterRead(" + std::to_string(registerId) + ")", [&] {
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
  return Run("GetRegisterId(" + std::string(registerName) +
                 ",preset=" + std::to_string(*registerId) + ")",
             [&] {
               *registerId = answers.registerId;
               return answers.registerIdResult;
             });
}

int FakeHost::ModifyMemoryMap(int first, int second) {
  return Run("ModifyMemoryMap(" + Hex(first) + "," + Hex(second) + ")",
             [this] { return answers.modifyMemoryMapResult; });
}

int FakeHost::RequestRegisterRead(int registerId, int context,
                                  Orvo::Mek::Wexen::RegisterReadCallback) {
  // The server has no use for it: a call shows up as a wrong record.
  return Run("RequestRegisterRead(" + std::to_string(registerId) + "," +
                 std::to_string(context) + ")",
             [] { return -1; });
}

bool FakeHost::IsSimulator() {
  return Run("IsSimulator()", [this] { return answers.simulator; });
}

int FakeHost::TargetPause() {
  return Run("TargetPause()", [this] {
    if (answers.pauseThrows)
      throw std::runtime_error("host failure");
    return answers.pauseResult;
  });
}

int FakeHost::TargetResume() {
  return Run("TargetResume()", [this] { return answers.resumeResult; });
}

} // namespace KarvelTest
