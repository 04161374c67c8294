// SPDX-License-Identifier: MIT
// An export whose own allocations fail (std::bad_alloc from deep inside the
// library, not from host code) answers its failure value: nothing escapes,
// and no success is reported for what was not done. This program replaces
// operator new so that a test can make the calling thread's allocations
// fail.
#include "FakeHost.h"
#include "TestSupport.h"

#include <Karvel/Karvel.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <ostream>
#include <string>

namespace {

thread_local bool allocationsFail = false;

// The allocations of one call fail.
template <class Call> int WithoutMemory(Call call) {
  allocationsFail = true;
  const int result = call();
  allocationsFail = false;
  return result;
}

} // namespace

void *operator new(std::size_t size) {
  if (allocationsFail)
    throw std::bad_alloc();
  if (void *memory = std::malloc(size ? size : 1))
    return memory;
  throw std::bad_alloc();
}
void operator delete(void *memory) noexcept { std::free(memory); }
void operator delete(void *memory, std::size_t) noexcept { std::free(memory); }
// Every other form too, so that no allocation comes from one allocator and
// goes back to another (a sanitizer's interceptors would otherwise serve
// some of them).
void *operator new[](std::size_t size) { return ::operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
  return ::operator new(size, std::nothrow);
}
void operator delete[](void *memory) noexcept { std::free(memory); }
void operator delete[](void *memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete(void *memory, const std::nothrow_t &) noexcept {
  std::free(memory);
}
void operator delete[](void *memory, const std::nothrow_t &) noexcept {
  std::free(memory);
}

namespace {

using Orvo::Mek::Wexen::TargetAdapter;
using Orvo::Mek::Wexen::TargetAdapterEvent;

enum class Export { Add, Remove, EventHandler, New };

struct Failing {
  const char *name;
  Export call;
  int failure;
};

void PrintTo(const Failing &row, std::ostream *out) { *out << row.name; }

class BoundaryAllocationFailure : public ::testing::TestWithParam<Failing> {
protected:
  void SetUp() override {
    dir.Enter();
    KarvelTest::WriteFile(
        "trace_client_config.txt",
        KarvelTest::LoopbackConfig(KarvelTest::PickFreePort()));
  }
  KarvelTest::ScratchDir dir;
};

TEST_P(BoundaryAllocationFailure, TheExportAnswersItsFailureValue) {
  const Failing row = GetParam();
  KarvelTest::FakeHost host(KarvelTest::Labelled("CPU_M"));
  auto *const preset = reinterpret_cast<TargetAdapter *>(&host);
  TargetAdapter *adapter = preset;
  auto *const presetEvent = reinterpret_cast<TargetAdapterEvent *>(&host);
  TargetAdapterEvent *handler = presetEvent;
  const int result = WithoutMemory([&] {
    switch (row.call) {
    case Export::Add:
      return SrvAddTargetAdapter(1, &host);
    case Export::Remove:
      return SrvRemoveTargetAdapter(&host);
    case Export::EventHandler:
      return SrvGetRemoteEventHandler(&host, &handler);
    case Export::New:
      break;
    }
    return NewTargetAdapter("CPU_M", &adapter);
  });
  EXPECT_EQ(row.failure, result);
  EXPECT_EQ(presetEvent, handler) << "no receiver is handed out";
  if (row.call == Export::New)
    EXPECT_EQ(nullptr, adapter) << "no adapter is handed out";

  // With memory again, the library works.
  if (row.call == Export::New)
    return;
  EXPECT_EQ(0, SrvAddTargetAdapter(1, &host));
  EXPECT_EQ(0, SrvRemoveTargetAdapter(&host));
}

INSTANTIATE_TEST_SUITE_P(
    Exports, BoundaryAllocationFailure,
    ::testing::Values(Failing{"SrvAddTargetAdapter", Export::Add, -1},
                      Failing{"SrvRemoveTargetAdapter", Export::Remove, -1},
                      Failing{"SrvGetRemoteEventHandler", Export::EventHandler,
                              0},
                      Failing{"NewTargetAdapter", Export::New, -1}),
    [](const ::testing::TestParamInfo<Failing> &info) {
      return std::string(info.param.name);
    });

} // namespace
