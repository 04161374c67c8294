// SPDX-License-Identifier: MIT
#include "common/Platform.h"

#include <atomic>
#include <share.h>
#include <utility>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace Karvel {
namespace Platform {

struct CriticalSection::Native {
  CRITICAL_SECTION section;
};

CriticalSection::CriticalSection() : native(new Native) {
  ::InitializeCriticalSection(&native->section);
}
CriticalSection::~CriticalSection() {
  ::DeleteCriticalSection(&native->section);
}
void CriticalSection::Enter() { ::EnterCriticalSection(&native->section); }
void CriticalSection::Leave() { ::LeaveCriticalSection(&native->section); }

std::uint64_t CurrentThreadId() { return ::GetCurrentThreadId(); }

LocalTime GetLocalTime() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  LocalTime result;
  result.year = now.wYear;
  result.month = now.wMonth;
  result.weekday = now.wDayOfWeek;
  result.day = now.wDay;
  result.hour = now.wHour;
  result.minute = now.wMinute;
  result.second = now.wSecond;
  result.millisecond = now.wMilliseconds;
  return result;
}

namespace {

// Null asks for the current disk.
std::optional<std::uint64_t> AskVolume(const char *directory) {
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExA(directory, &available, nullptr, nullptr))
    return std::nullopt;
  return available.QuadPart;
}

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

} // namespace

std::optional<std::uint64_t> VolumeFreeBytes(const char *directory) {
  if (!directory || !*directory)
    return AskVolume(nullptr);
  // The directory is created after this check, and the query refuses one
  // that does not exist yet: then ask for the nearest existing ancestor,
  // which is the volume it will live on.
  std::string path = directory;
  for (;;) {
    if (const std::optional<std::uint64_t> bytes = AskVolume(path.c_str()))
      return bytes;
    if (!IsMissing(::GetLastError()))
      return std::nullopt;
    const std::size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos)
      return AskVolume(nullptr);
    // Keep the separator of a root ("\" or "C:\"): it names the root itself.
    const bool root = separator == 0 || (separator == 2 && path[1] == ':');
    std::string parent = path.substr(0, root ? separator + 1 : separator);
    if (parent == path)
      return std::nullopt;
    path = std::move(parent);
  }
}

void MakeDirectory(const char *path) { ::CreateDirectoryA(path, nullptr); }

std::string JoinPath(const std::string &directory, const std::string &name) {
  return directory + "\\" + name;
}

void DebugOutput(const char *text) { ::OutputDebugStringA(text); }

std::FILE *OpenShared(const char *path, const char *mode) {
  // Deny-none: another process may read (and write) the log meanwhile.
  return ::_fsopen(path, mode, _SH_DENYNO);
}

void PutEnvironment(const char *assignment) { ::_putenv(assignment); }

bool IsSpecialFile(const char *path) {
  const DWORD attributes = ::GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return false;
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
    return true;
  // Named pipes and consoles have attributes too; only a disk file is plain.
  HANDLE file = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  const DWORD type = ::GetFileType(file);
  ::CloseHandle(file);
  return type != FILE_TYPE_DISK;
}

namespace {

// Trivially destructible: read by static destructors during the detach.
std::atomic<bool> pinned{false};
std::atomic<bool> processTerminating{false};

} // namespace

void PinModule() {
  if (pinned.load())
    return;
  HMODULE module = nullptr;
  // Any address inside this module names it.
  if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN |
                               GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCWSTR>(&PinModule), &module))
    pinned.store(true);
}

bool TeardownAllowed() { return !processTerminating.load(); }

bool LoadMayStartThreads() { return false; }

void NoteProcessDetach(bool terminating) {
  if (terminating)
    processTerminating.store(true);
}

#if defined(__GNUC__) && defined(__x86_64__)

extern "C" bool KarvelShieldedCall(void (*body)(void *), void *context);
extern "C" char KarvelShieldResume[];

// The language handler of KarvelShieldedCall's frame, as an __except of
// MSVC's would be: in the search for a handler it takes MSVC's C++ exception
// and has RtlUnwindEx run every frame's unwinding above this one (an MSVC
// host's destructors among them), then resume at KarvelShieldResume with
// false. Everything else it leaves to the frames below.
extern "C" __attribute__((used)) EXCEPTION_DISPOSITION
KarvelShieldHandler(EXCEPTION_RECORD *record, void *frame, CONTEXT *context,
                    DISPATCHER_CONTEXT *dispatcher) {
  constexpr DWORD MsvcCxxException = 0xE06D7363;
  if (record->ExceptionFlags & EXCEPTION_UNWIND)
    return ExceptionContinueSearch;
  if (record->ExceptionCode != MsvcCxxException)
    return ExceptionContinueSearch;
  ::RtlUnwindEx(frame, KarvelShieldResume, record, nullptr, context,
                dispatcher->HistoryTable);
  return ExceptionContinueSearch; // RtlUnwindEx does not return.
}

// bool KarvelShieldedCall(body, context): calls body(context) in a frame
// whose SEH handler is KarvelShieldHandler; true when it returned, false
// when the handler unwound to here. gcc offers no __try, so the frame is
// written out: 40 bytes of stack (the callee's home space, 16-byte
// alignment) and the canonical epilogue the unwinder recognises.
asm(R"(
    .text
    .p2align 4
    .globl KarvelShieldedCall
    .def KarvelShieldedCall; .scl 2; .type 32; .endef
    .seh_proc KarvelShieldedCall
KarvelShieldedCall:
    .seh_handler KarvelShieldHandler, @except
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    movq %rcx, %rax
    movq %rdx, %rcx
    callq *%rax
    movl $1, %eax
    jmp KarvelShieldDone
    .globl KarvelShieldResume
KarvelShieldResume:
    xorl %eax, %eax
KarvelShieldDone:
    addq $40, %rsp
    retq
    .seh_endproc
)");

bool RunShielded(void (*body)(void *), void *context) {
  return KarvelShieldedCall(body, context);
}

#else

// Visual Studio's own handlers catch its hosts' exceptions.
bool RunShielded(void (*body)(void *), void *context) {
  body(context);
  return true;
}

#endif

} // namespace Platform
} // namespace Karvel

// Runs before the C runtime's own detach work, which runs the static
// destructors: a detach with a reserved pointer comes from process
// termination. The library asks for no thread notifications.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason,
                               LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH)
    ::DisableThreadLibraryCalls(instance);
  if (reason == DLL_PROCESS_DETACH)
    Karvel::Platform::NoteProcessDetach(reserved != nullptr);
  return TRUE;
}
