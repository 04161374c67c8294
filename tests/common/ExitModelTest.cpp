// SPDX-License-Identifier: MIT
// The Windows rule for exit and unload, on the stand-in DLL: with a thread
// inside one of its calls for good, both the process's exit and FreeLibrary
// end, because the first call pins the module and a detach at process
// termination waits for nothing.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The host program beside this one.
std::string HostPath() {
  char path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string own(path, length);
  return own.substr(0, own.find_last_of("\\/") + 1) +
         "karvel_exit_model_host.exe";
}

// The host's exit code, or -1 when it has not ended within the (generous)
// limit: the model hung.
long RunHost(const char *mode) {
  std::string command = "\"" + HostPath() + "\" " + mode;
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &process))
    return -2;
  ::CloseHandle(process.hThread);
  long code = -1;
  if (::WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    code = static_cast<long>(status);
  } else {
    ::TerminateProcess(process.hProcess, 99);
  }
  ::CloseHandle(process.hProcess);
  return code;
}

TEST(PlatformExitModel, ExitWithAThreadInsideACallEnds) {
  EXPECT_EQ(3, RunHost("exit"));
}

TEST(PlatformExitModel, FreeLibraryWithAThreadInsideACallEnds) {
  EXPECT_EQ(4, RunHost("free"));
}

} // namespace
