// SPDX-License-Identifier: MIT
// A stand-in for the library's teardown, built from its Ice-free parts into
// a DLL of its own: a gate that its calls pass and a thread of its own,
// both waited for by a static destructor, as the library's stop waits for
// its calls and Ice joins its threads. The platform layer decides, as it
// does for the library, whether that destructor may wait at all.
#include "common/CallGate.h"
#include "common/Platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct Model {
  Karvel::CallGate calls;
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  std::thread worker;

  ~Model() {
    calls.Close();
    // No bound, as the library's stop had none: only the platform's rule
    // keeps this from waiting for a thread that no longer runs.
    calls.WaitUntilEmpty(std::chrono::steady_clock::time_point::max());
    {
      std::lock_guard<std::mutex> guard(mutex);
      stopping = true;
    }
    changed.notify_all();
    if (worker.joinable())
      worker.join();
  }
};

// As the library's runtime: at process termination every other thread is
// gone, perhaps killed while it held one of the thread library's own locks
// (the worker may be making its condition variable), so the model is left
// untouched, not even destroyed.
struct ModelOwner {
  Model *const model = new Model;
  ~ModelOwner() {
    if (Karvel::Platform::TeardownAllowed())
      delete model;
  }
};

Model &TheModel() {
  static ModelOwner owner;
  return *owner.model;
}

} // namespace

extern "C" __declspec(dllexport) void ModelStart() {
  Karvel::Platform::PinModule();
  Model &model = TheModel();
  if (model.worker.joinable())
    return;
  model.worker = std::thread([&model] {
    std::unique_lock<std::mutex> lock(model.mutex);
    model.changed.wait(lock, [&model] { return model.stopping; });
  });
}

/// Enters a call, signals `inside`, and never returns.
extern "C" __declspec(dllexport) void ModelCallForever(HANDLE inside) {
  Karvel::Platform::PinModule();
  Karvel::GateEntry entry(TheModel().calls);
  ::SetEvent(inside);
  for (;;)
    ::Sleep(INFINITE);
}
