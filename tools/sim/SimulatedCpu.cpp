// SPDX-License-Identifier: MIT
#include "sim/SimulatedCpu.h"

#include <Karvel/TargetRules.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace KarvelSim {

using Orvo::Mek::Wexen::CpuInfo;
using Orvo::Mek::Wexen::RegisterReadCallback;
using Orvo::Mek::Wexen::TargetAdapterEvent;

namespace {

bool ValidRegister(int registerId) {
  return registerId >= 0 && registerId < SimulatedCpu::RegisterCount;
}

// Size of a whole file, or -1 when it cannot be read (directories included,
// which open fine but fail on read).
long long ReadWholeFile(const char *fileName) {
  const int fd = ::open(fileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  long long total = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      total = -1;
      break;
    }
    if (got == 0)
      break;
    total += got;
  }
  ::close(fd);
  return total;
}

} // namespace

bool SimulatedCpu::ValidTransfer(const int *buffer, int length) const {
  if (!buffer || length < 0)
    return false;
  // A length whose byte count wraps has no buffer that could hold it.
  const std::uint64_t bytes = static_cast<std::uint64_t>(length) * unitSize;
  return bytes <= Karvel::TransferSize(description.targetType, length);
}

// The library sizes the word array by the CPU info's processor type, callers
// by the target type; when a description sets them apart the smaller array
// bounds the transfer, so no buffer is ever overrun.
std::uint32_t SimulatedCpu::TransferWords(int length) const {
  return std::min(Karvel::TransferSize(description.targetType, length),
                  Karvel::TransferSize(description.processorType, length)) /
         4;
}

std::uint32_t SimulatedCpu::TransferUnits(int length) const {
  return std::min(static_cast<std::uint32_t>(length),
                  TransferWords(length) * 4 / unitSize);
}

SimulatedCpuInfo::SimulatedCpuInfo(const CpuDescription &description)
    : processorId(description.processorId),
      processorType(description.processorType), label(description.label) {}

int SimulatedCpuInfo::GetProcessorID() { return processorId; }

int SimulatedCpuInfo::GetProcessorType() { return processorType; }

int SimulatedCpuInfo::GetLabel(char *buffer, std::uint32_t size) {
  return Karvel::CopyLabel(label, buffer, size);
}

SimulatedCpu::SimulatedCpu(const CpuDescription &description, Reporter reporter,
                           std::uint64_t capacityBytes)
    : description(description), reporter(std::move(reporter)),
      unitSize(Karvel::UnitSize(description.targetType)),
      pageUnits(PageBytes / unitSize),
      maxPages(static_cast<std::size_t>(capacityBytes / PageBytes)),
      info(description) {}

void SimulatedCpu::SetEventReceiver(TargetAdapterEvent *newReceiver) {
  receiver.store(newReceiver);
}

TargetAdapterEvent *SimulatedCpu::EventReceiver() const {
  return receiver.load();
}

void SimulatedCpu::RaiseStateChange(int code) {
  if (TargetAdapterEvent *events = receiver.load())
    events->OnTargetStateChange(code);
}

bool SimulatedCpu::IsRunning() {
  std::lock_guard<std::mutex> guard(mutex);
  return running;
}

std::pair<int, int> SimulatedCpu::MemoryMap() {
  std::lock_guard<std::mutex> guard(mutex);
  return memoryMap;
}

void SimulatedCpu::LoadOutFile(const char *fileName) {
  const long long size = fileName ? ReadWholeFile(fileName) : -1;
  const std::string name = fileName ? fileName : "(null)";
  if (size < 0) {
    reporter("karvel-sim: cannot read " + name);
    return;
  }
  reporter("karvel-sim: loaded " + name + " (" + std::to_string(size) +
           " bytes) into " + description.label);
  if (TargetAdapterEvent *events = receiver.load())
    events->OnFileDownload(fileName);
}

void SimulatedCpu::GetCpuInfo(CpuInfo **out) {
  if (!out || description.noCpuInfo)
    return;
  *out = &info;
}

int SimulatedCpu::GetType() { return description.targetType; }

int SimulatedCpu::GetSiliconRevision() { return description.siliconRevision; }

// Page units are a power of two, so a transfer that runs past address
// 0xFFFFFFFF wraps to 0 of the same memory page number, page by page.
std::uint64_t SimulatedCpu::PageKey(unsigned short page,
                                    std::uint32_t address) const {
  return (static_cast<std::uint64_t>(page) << 32) |
         (address & ~(pageUnits - 1));
}

// Calls copy(key, unit offset in the page, units done so far, units in this
// page) for each page the units from `address` on cover.
template <class Copy>
void SimulatedCpu::ForEachPageRun(unsigned short page, std::uint32_t address,
                                  std::uint32_t units, Copy copy) const {
  for (std::uint32_t done = 0; done < units;) {
    const std::uint32_t unitAddress = address + done;
    const std::uint32_t offset = unitAddress & (pageUnits - 1);
    const std::uint32_t count = std::min(units - done, pageUnits - offset);
    copy(PageKey(page, unitAddress), offset, done, count);
    done += count;
  }
}

std::size_t SimulatedCpu::NewPagesFor(unsigned short page,
                                      std::uint32_t address,
                                      std::uint32_t units) const {
  std::size_t missing = 0;
  ForEachPageRun(page, address, units,
                 [&](std::uint64_t key, std::uint32_t, std::uint32_t,
                     std::uint32_t) { missing += pages.count(key) == 0; });
  return missing;
}

// Units sit little-endian in the words: unit i of the transfer occupies
// bytes i * unitSize .. i * unitSize + unitSize - 1 of the buffer. On a
// little-endian host those are the unit's own bytes in order, so whole runs
// copy as they are.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the page copies assume a little-endian host"
#endif

int SimulatedCpu::MemoryWrite(int *buffer, int address, int length,
                              unsigned short page) {
  if (!ValidTransfer(buffer, length))
    return -1;
  const auto *bytes = reinterpret_cast<const unsigned char *>(buffer);
  const std::uint32_t units = TransferUnits(length);
  const auto start = static_cast<std::uint32_t>(address);
  std::lock_guard<std::mutex> guard(mutex);
  if (pages.size() + NewPagesFor(page, start, units) > maxPages)
    return -1;
  ForEachPageRun(page, start, units,
                 [&](std::uint64_t key, std::uint32_t offset,
                     std::uint32_t done, std::uint32_t count) {
                   std::unique_ptr<unsigned char[]> &stored = pages[key];
                   if (!stored)
                     stored.reset(new unsigned char[PageBytes]());
                   std::memcpy(stored.get() + offset * unitSize,
                               bytes + done * unitSize, count * unitSize);
                 });
  return 0;
}

int SimulatedCpu::MemoryRead(int *buffer, int address, int length,
                             unsigned short page) {
  if (!ValidTransfer(buffer, length))
    return -1;
  auto *bytes = reinterpret_cast<unsigned char *>(buffer);
  const std::uint32_t units = TransferUnits(length);
  // Each byte is written once: copied from its page, or zero where no page
  // was ever written and in the last word's bytes past the units.
  const std::size_t bufferBytes = TransferWords(length) * sizeof(int);
  std::memset(bytes + units * unitSize, 0, bufferBytes - units * unitSize);
  std::lock_guard<std::mutex> guard(mutex);
  ForEachPageRun(page, static_cast<std::uint32_t>(address), units,
                 [&](std::uint64_t key, std::uint32_t offset,
                     std::uint32_t done, std::uint32_t count) {
                   const auto found = pages.find(key);
                   unsigned char *into = bytes + done * unitSize;
                   if (found == pages.end())
                     std::memset(into, 0, count * unitSize);
                   else
                     std::memcpy(into, found->second.get() + offset * unitSize,
                                 count * unitSize);
                 });
  return 0;
}

int SimulatedCpu::RegisterWrite(int registerId, int value) {
  if (!ValidRegister(registerId))
    return -1;
  {
    std::lock_guard<std::mutex> guard(mutex);
    registers[registerId] = value;
  }
  if (registerId == PcRegister)
    RaiseStateChange(Karvel::ChangedPC);
  return 0;
}

int SimulatedCpu::RegisterRead(int registerId, int *value) {
  if (!ValidRegister(registerId) || !value)
    return -1;
  std::lock_guard<std::mutex> guard(mutex);
  *value = registers[registerId];
  return 0;
}

int SimulatedCpu::GetRegisterId(const char *registerName, int *registerId) {
  if (!registerName || !registerId)
    return -1;
  for (int id = 0; id < RegisterCount; ++id)
    if (std::strcmp(registerName, KarvelTool::SimRegisterName(id)) == 0) {
      *registerId = id;
      return 0;
    }
  return -1;
}

int SimulatedCpu::ModifyMemoryMap(int first, int second) {
  std::lock_guard<std::mutex> guard(mutex);
  memoryMap = {first, second};
  return 0;
}

int SimulatedCpu::RequestRegisterRead(int registerId, int context,
                                      RegisterReadCallback callback) {
  int value = 0;
  const int status = RegisterRead(registerId, &value);
  if (callback)
    callback(value, context, status);
  return status;
}

bool SimulatedCpu::IsSimulator() { return description.simulator; }

void SimulatedCpu::BlockForever() {
  // Holds no lock of the CPU's, so every other operation keeps working.
  std::mutex never;
  std::condition_variable wakeup;
  std::unique_lock<std::mutex> guard(never);
  for (;;)
    wakeup.wait(guard);
}

int SimulatedCpu::TargetPause() {
  if (description.hang)
    BlockForever();
  {
    std::lock_guard<std::mutex> guard(mutex);
    running = false;
  }
  RaiseStateChange(Karvel::Halt);
  return 0;
}

int SimulatedCpu::TargetResume() {
  {
    std::lock_guard<std::mutex> guard(mutex);
    running = true;
  }
  RaiseStateChange(Karvel::PreRun);
  RaiseStateChange(Karvel::Run);
  return 0;
}

} // namespace KarvelSim
