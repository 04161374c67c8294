// SPDX-License-Identifier: MIT
// Collects what the library passes to the platform's debugger output while
// the object lives: standard error on POSIX, the debug-output buffer a
// debugger reads on Windows. One implementation file per platform.
#ifndef KARVEL_TESTS_FOUNDATION_DEBUGGERCAPTURE_H
#define KARVEL_TESTS_FOUNDATION_DEBUGGERCAPTURE_H

#include <memory>
#include <string>

namespace KarvelTest {

class DebuggerCapture {
public:
  DebuggerCapture();
  ~DebuggerCapture();
  DebuggerCapture(const DebuggerCapture &) = delete;
  DebuggerCapture &operator=(const DebuggerCapture &) = delete;

  /// Stops collecting and returns everything passed meanwhile.
  std::string Take();

private:
  struct Native;
  std::unique_ptr<Native> native;
};

} // namespace KarvelTest

#endif // KARVEL_TESTS_FOUNDATION_DEBUGGERCAPTURE_H
