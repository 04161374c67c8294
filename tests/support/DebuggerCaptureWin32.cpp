// SPDX-License-Identifier: MIT
// Plays the debugger's side of OutputDebugStringA: while the shared buffer
// "DBWIN_BUFFER" and its two events exist, every call waits for the buffer,
// writes its process id and text there and signals that data is ready. The
// buffer is one per session, so captures in test processes running side by
// side take turns, and each keeps only its own process's text.
#include "DebuggerCapture.h"

#include <cstring>
#include <stdexcept>
#include <thread>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace KarvelTest {
namespace {

constexpr DWORD bufferSize = 4096;
// Passed through the same channel last: everything before it has been read.
constexpr const char *endMarker = "\x01karvel-capture-end";

} // namespace

struct DebuggerCapture::Native {
  HANDLE turn = nullptr;
  HANDLE mapping = nullptr;
  HANDLE bufferReady = nullptr;
  HANDLE dataReady = nullptr;
  const char *view = nullptr;
  std::string text;
  std::thread reader;
  bool taken = false;

  Native() {
    turn = ::CreateMutexA(nullptr, FALSE, "karvel-test-debugger-capture");
    if (!turn)
      throw std::runtime_error("no capture mutex");
    ::WaitForSingleObject(turn, INFINITE);
    mapping =
        ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                             bufferSize, "DBWIN_BUFFER");
    bufferReady = ::CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY");
    dataReady = ::CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY");
    if (mapping)
      view = static_cast<const char *>(
          ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, bufferSize));
    if (!view || !bufferReady || !dataReady)
      throw std::runtime_error("no debug-output buffer");
    reader = std::thread([this] { Read(); });
  }

  void Read() {
    for (;;) {
      ::SetEvent(bufferReady);
      if (::WaitForSingleObject(dataReady, INFINITE) != WAIT_OBJECT_0)
        return;
      // The writer's process id comes first, then the text and its NUL. Test
      // processes running alongside write there too: keep only this one's.
      DWORD writer = 0;
      std::memcpy(&writer, view, sizeof writer);
      if (writer != ::GetCurrentProcessId())
        continue;
      const char *message = view + sizeof(DWORD);
      const std::size_t length = strnlen(message, bufferSize - sizeof(DWORD));
      const std::string received(message, length);
      if (received == endMarker)
        return;
      text += received;
    }
  }

  // Ends the capture at once: with the buffer gone, later debug output (such
  // as GoogleTest's own failure reports) does not wait for a reader.
  std::string Take() {
    if (taken)
      return text;
    taken = true;
    ::OutputDebugStringA(endMarker);
    reader.join();
    ::UnmapViewOfFile(view);
    ::CloseHandle(dataReady);
    ::CloseHandle(bufferReady);
    ::CloseHandle(mapping);
    ::ReleaseMutex(turn);
    ::CloseHandle(turn);
    return text;
  }

  ~Native() { Take(); }
};

DebuggerCapture::DebuggerCapture() : native(new Native) {}
DebuggerCapture::~DebuggerCapture() = default;
std::string DebuggerCapture::Take() { return native->Take(); }

} // namespace KarvelTest
