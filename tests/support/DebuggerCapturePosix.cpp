// SPDX-License-Identifier: MIT
#include "DebuggerCapture.h"

#include "OutputCapture.h"

namespace KarvelTest {

// Holds one OutputCapture on stderr, created and destroyed together with the DebuggerCapture;
// Take() simply forwards to it.
struct DebuggerCapture::Native {
  OutputCapture standardError{stderr};
};

DebuggerCapture::DebuggerCapture() : native(new Native) {}
DebuggerCapture::~DebuggerCapture() = default;
std::string DebuggerCapture::Take() { return native->standardError.Take(); }

} // namespace KarvelTest
