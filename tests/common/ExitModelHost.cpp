// SPDX-License-Identifier: MIT
// A host of the exit model DLL: starts it, puts a thread inside one of its
// calls for good, then ends as told: "exit" calls exit(3); "free" unloads
// the DLL with FreeLibrary and returns 4 from main.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

using Start = void (*)();
using CallForever = void (*)(HANDLE);

struct CallArguments {
  CallForever call;
  HANDLE inside;
};

DWORD WINAPI Call(LPVOID parameter) {
  auto *arguments = static_cast<CallArguments *>(parameter);
  arguments->call(arguments->inside);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2)
    return 2;
  HMODULE model = ::LoadLibraryA("karvel_exit_model.dll");
  if (!model)
    return 10;
  auto start = reinterpret_cast<Start>(::GetProcAddress(model, "ModelStart"));
  auto call = reinterpret_cast<CallForever>(
      ::GetProcAddress(model, "ModelCallForever"));
  if (!start || !call)
    return 11;
  start();
  static CallArguments arguments{call,
                                 ::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  if (!::CreateThread(nullptr, 0, Call, &arguments, 0, nullptr))
    return 12;
  ::WaitForSingleObject(arguments.inside, INFINITE);
  if (std::strcmp(argv[1], "exit") == 0)
    std::exit(3);
  if (std::strcmp(argv[1], "free") == 0) {
    ::FreeLibrary(model);
    return 4;
  }
  return 13;
}
