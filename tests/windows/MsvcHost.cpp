// SPDX-License-Identifier: MIT
// A debugger as Visual Studio would build it: compiled for the MSVC C++ ABI
// (clang --target=x86_64-pc-windows-msvc, linked by lld-link) with no C or
// C++ runtime at all, so it needs nothing of Microsoft's. It loads
// Karvel.dll, publishes one CPU, MSVC_1, raises its connect events through
// the receiver the library hands out and answers commands on its standard
// input, one a line:
//
//   raise CODE      OnTargetStateChange(CODE) on the receiver
//   download NAME   OnFileDownload(NAME)
//   withdraw        SrvRemoveTargetAdapter, then "withdrew STATUS"
//   delete          `delete` of the receiver, then "deleted"
//   fault METHOD    from now on METHOD throws, on both CPUs: one of
//                   GetCpuInfo, GetType, GetSiliconRevision, IsSimulator,
//                   GetProcessorType, GetLabel; "fault none" ends it
//   publish         SrvAddTargetAdapter of a second CPU, MSVC_2, under cpu
//                   id 2, then "published STATUS"
//   receiver        SrvGetRemoteEventHandler for MSVC_2, then "receiver
//                   STATUS" and "none" or "handed out"
//   quit            withdraws the CPU and ends with status 0
//
// Reading register 101 throws as MSVC's runtime does: the SEH exception
// 0xE06D7363, raised here by hand; so does the method named by `fault`.
// Lines start with "msvc-host: ".
#include <Karvel/TargetAdapter.h>

namespace {

// What kernel32 gives; no windows.h without a Windows SDK.
using Handle = void *;
extern "C" {
__declspec(dllimport) Handle __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(Handle file, const void *data,
                                              unsigned long size,
                                              unsigned long *written,
                                              void *overlapped);
__declspec(dllimport) int __stdcall ReadFile(Handle file, void *data,
                                             unsigned long size,
                                             unsigned long *read,
                                             void *overlapped);
__declspec(dllimport) Handle __stdcall LoadLibraryA(const char *name);
__declspec(dllimport) void *__stdcall GetProcAddress(Handle module,
                                                     const char *name);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int status);
__declspec(dllimport) void __stdcall RaiseException(
    unsigned long code, unsigned long flags, unsigned long count,
    const unsigned long long *arguments);
}
constexpr unsigned long StdInput = static_cast<unsigned long>(-10);
constexpr unsigned long StdOutput = static_cast<unsigned long>(-11);

unsigned Length(const char *text) {
  unsigned length = 0;
  while (text[length])
    ++length;
  return length;
}

void Write(const char *text) {
  unsigned long written = 0;
  WriteFile(GetStdHandle(StdOutput), text, Length(text), &written, nullptr);
}

void Say(const char *text, const char *more = "") {
  Write("msvc-host: ");
  Write(text);
  Write(more);
  Write("\n");
}

void SayNumber(const char *text, int value) {
  char digits[16] = {};
  int at = 14;
  const bool negative = value < 0;
  unsigned magnitude = negative ? 0u - static_cast<unsigned>(value)
                                : static_cast<unsigned>(value);
  do {
    digits[at--] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (negative)
    digits[at--] = '-';
  Say(text, digits + at + 1);
}

bool Starts(const char *line, const char *word) {
  for (; *word; ++word, ++line)
    if (*line != *word)
      return false;
  return true;
}

int Number(const char *text) {
  int value = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    value = value * 10 + (*text - '0');
  return value;
}

// One line of standard input without its end; false at the end of input.
bool ReadLine(char *line, unsigned size) {
  unsigned used = 0;
  for (;;) {
    char c = 0;
    unsigned long got = 0;
    if (!ReadFile(GetStdHandle(StdInput), &c, 1, &got, nullptr) || got == 0) {
      line[used] = 0;
      return used > 0;
    }
    if (c == '\n')
      break;
    if (c != '\r' && used + 1 < size)
      line[used++] = c;
  }
  line[used] = 0;
  return true;
}

using namespace Orvo::Mek::Wexen;

// MSVC's throw: _CxxThrowException raises this code with the magic number,
// the object and its throw information.
constexpr unsigned long MsvcCxxException = 0xE06D7363;
constexpr unsigned long long MsvcMagic = 0x19930520;
int thrownObject = 101;

void ThrowAsMsvc() {
  const unsigned long long arguments[] = {
      MsvcMagic, reinterpret_cast<unsigned long long>(&thrownObject), 0, 0};
  RaiseException(MsvcCxxException, 1, 4, arguments);
}

bool Same(const char *one, const char *other) {
  for (; *one && *one == *other; ++one, ++other) {
  }
  return *one == *other;
}

// The method that throws, set by `fault`; empty for none.
char faulty[32] = {};

void ThrowIfFaulty(const char *method) {
  if (Same(faulty, method))
    ThrowAsMsvc();
}

class Info : public CpuInfo {
public:
  explicit Info(const char *label) : label(label) {}
  int GetProcessorID() override { return (0x93 << 10) | (16 << 3); }
  int GetProcessorType() override {
    ThrowIfFaulty("GetProcessorType");
    return 9316;
  }
  int GetLabel(char *buffer, unsigned int size) override {
    ThrowIfFaulty("GetLabel");
    const unsigned length = Length(label) + 1;
    if (size < length)
      return -1;
    for (unsigned i = 0; i < length; ++i)
      buffer[i] = label[i];
    return 0;
  }

private:
  const char *label;
};

class Cpu : public TargetAdapter {
public:
  explicit Cpu(const char *label) : info(label) {}
  void LoadOutFile(const char *fileName) override {
    Say("load ", fileName ? fileName : "(null)");
  }
  void GetCpuInfo(CpuInfo **out) override {
    ThrowIfFaulty("GetCpuInfo");
    *out = &info;
  }
  int GetType() override {
    ThrowIfFaulty("GetType");
    return 9316;
  }
  int GetSiliconRevision() override {
    ThrowIfFaulty("GetSiliconRevision");
    return 7;
  }
  int MemoryWrite(int *buffer, int address, int length,
                  unsigned short) override {
    if (address < 0 || length < 0 || address + length > Words)
      return -1;
    for (int i = 0; i < length; ++i)
      memory[address + i] = buffer[i];
    return 0;
  }
  int MemoryRead(int *buffer, int address, int length,
                 unsigned short) override {
    if (address < 0 || length < 0 || address + length > Words)
      return -1;
    for (int i = 0; i < length; ++i)
      buffer[i] = memory[address + i];
    return 0;
  }
  int RegisterWrite(int registerId, int value) override {
    if (registerId < 0 || registerId >= Registers)
      return -1;
    registers[registerId] = value;
    return 0;
  }
  int RegisterRead(int registerId, int *value) override {
    if (registerId == 101)
      ThrowAsMsvc();
    if (registerId < 0 || registerId >= Registers)
      return -1;
    *value = registers[registerId];
    return 0;
  }
  // "R<n>" is register n.
  int GetRegisterId(const char *name, int *registerId) override {
    if (!name || name[0] != 'R')
      return -1;
    *registerId = Number(name + 1);
    return 0;
  }
  int ModifyMemoryMap(int, int) override { return 0; }
  int RequestRegisterRead(int registerId, int context,
                          RegisterReadCallback callback) override {
    int value = 0;
    const int status = RegisterRead(registerId, &value);
    if (callback)
      callback(value, context, status);
    return status;
  }
  bool IsSimulator() override {
    ThrowIfFaulty("IsSimulator");
    return true;
  }
  int TargetPause() override { return 0; }
  int TargetResume() override { return 0; }

private:
  static constexpr int Words = 256;
  static constexpr int Registers = 16;
  Info info;
  int memory[Words];
  int registers[Registers];
};

using AddFunction = int (*)(int, TargetAdapter *);
using RemoveFunction = int (*)(TargetAdapter *);
using HandlerFunction = int (*)(TargetAdapter *, TargetAdapterEvent **);

template <class Function> Function Find(Handle module, const char *name) {
  void *found = GetProcAddress(module, name);
  if (!found) {
    Say("no export ", name);
    ExitProcess(2);
  }
  return reinterpret_cast<Function>(found);
}

void Serve() {
  Handle karvel = LoadLibraryA("Karvel.dll");
  if (!karvel) {
    Say("cannot load Karvel.dll");
    ExitProcess(2);
  }
  auto add = Find<AddFunction>(karvel, "SrvAddTargetAdapter");
  auto remove = Find<RemoveFunction>(karvel, "SrvRemoveTargetAdapter");
  auto handler = Find<HandlerFunction>(karvel, "SrvGetRemoteEventHandler");

  Cpu cpu("MSVC_1");
  Cpu spare("MSVC_2");
  if (add(1, &cpu) != 0) {
    Say("cannot publish MSVC_1");
    ExitProcess(3);
  }
  // None without a broker to send to: the events commands then do nothing.
  TargetAdapterEvent *receiver = nullptr;
  handler(&cpu, &receiver);
  if (receiver) {
    receiver->OnTargetStateChange(1);
    receiver->OnTargetStateChange(2);
  }
  Say(receiver ? "ready" : "ready, no receiver");

  char line[256];
  while (ReadLine(line, sizeof line)) {
    if (!receiver && (Starts(line, "raise ") || Starts(line, "download ") ||
                      Starts(line, "delete"))) {
      Say("no receiver");
    } else if (Starts(line, "raise ")) {
      receiver->OnTargetStateChange(Number(line + 6));
      Say("raised ", line + 6);
    } else if (Starts(line, "download ")) {
      receiver->OnFileDownload(line + 9);
      Say("downloaded ", line + 9);
    } else if (Starts(line, "withdraw")) {
      SayNumber("withdrew ", remove(&cpu));
    } else if (Starts(line, "fault ")) {
      const char *method = line + 6;
      unsigned i = 0;
      for (; !Same(method, "none") && method[i] && i + 1 < sizeof faulty; ++i)
        faulty[i] = method[i];
      faulty[i] = 0;
      Say("fault ", method);
    } else if (Starts(line, "publish")) {
      SayNumber("published ", add(2, &spare));
    } else if (Starts(line, "receiver")) {
      TargetAdapterEvent *spareReceiver = nullptr;
      SayNumber("receiver ", handler(&spare, &spareReceiver));
      Say(spareReceiver ? "handed out" : "none");
    } else if (Starts(line, "delete")) {
      delete receiver;
      receiver = nullptr;
      Say("deleted");
    } else if (Starts(line, "quit")) {
      remove(&cpu);
      Say("stopped");
      return;
    }
  }
}

} // namespace

// The library frees what it hands out: the host's own allocator must never
// see a receiver. The host has no heap; this tells if it is ever asked.
void operator delete(void *) noexcept { Say("host operator delete called"); }
void operator delete(void *, unsigned long long) noexcept {
  Say("host operator delete called");
}

// Without a C runtime the compiler's own calls need these.
extern "C" void *memset(void *target, int value, unsigned long long size) {
  auto *bytes = static_cast<unsigned char *>(target);
  for (unsigned long long i = 0; i < size; ++i)
    bytes[i] = static_cast<unsigned char>(value);
  return target;
}
extern "C" void *memcpy(void *target, const void *source,
                        unsigned long long size) {
  auto *to = static_cast<unsigned char *>(target);
  const auto *from = static_cast<const unsigned char *>(source);
  for (unsigned long long i = 0; i < size; ++i)
    to[i] = from[i];
  return target;
}
extern "C" int _fltused = 0;

extern "C" void HostMain() {
  Serve();
  ExitProcess(0);
}
