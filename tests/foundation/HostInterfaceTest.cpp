// Host classes written against the public header alone (HostFakes.h) can be
// created, used through the base classes and destroyed through them.
#include "HostFakes.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

namespace Wexen = Orvo::Mek::Wexen;

int callbackContext = 0;
void RecordContext(int, int context, int) { callbackContext = context; }

TEST(FoundationHostInterface, HostClassesWorkThroughTheBases) {
  bool destroyed = false;
  std::unique_ptr<Wexen::TargetAdapter> adapter(
      new KarvelTest::HostAdapter(&destroyed));
  Wexen::CpuInfo *cpu = nullptr;
  adapter->GetCpuInfo(&cpu);
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(cpu->GetProcessorType(), 8700);
  char label[1];
  EXPECT_EQ(cpu->GetLabel(label, sizeof label), 0);
  EXPECT_EQ(adapter->RequestRegisterRead(1, 42, RecordContext), 0);
  EXPECT_EQ(callbackContext, 42);
  std::unique_ptr<Wexen::TargetAdapterEvent> event(new KarvelTest::HostEvent);
  event->OnNotifyValue(1);
  adapter.reset();
  EXPECT_TRUE(destroyed);
}

} // namespace
