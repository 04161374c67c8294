// SPDX-License-Identifier: MIT
// A receiver as a debugger built with Visual Studio sees a
// TargetAdapterEvent. MSVC's C++ ABI gives a virtual destructor one slot (the
// scalar deleting destructor, which takes a flag and frees when bit 0 is
// set); gcc's gives it two. TargetAdapterEvent declares its destructor first,
// so every event slot of a receiver laid out by gcc is one off for such a
// host. This class has no virtual destructor, so gcc lays out its slots in
// declaration order: exactly MSVC's table for TargetAdapterEvent.
#ifndef KARVEL_EVENTS_MSVCRECEIVERVIEW_H
#define KARVEL_EVENTS_MSVCRECEIVERVIEW_H

#include <Karvel/TargetAdapter.h>

namespace Karvel {
namespace Events {

class MsvcReceiverView {
public:
  /// `receiver` is the object this view is a member of.
  explicit MsvcReceiverView(Orvo::Mek::Wexen::TargetAdapterEvent &receiver)
      : receiver(receiver) {}

  /// Slot 0: what the host's `delete` calls, with flag 1. The receiver goes
  /// with the library's own allocator, never the host's.
  virtual void *ScalarDeletingDestructor(unsigned int flags) {
    if (flags & 1u)
      delete &receiver;
    else
      receiver.~TargetAdapterEvent();
    return this;
  }
  virtual void OnTargetStateChange(int code) {
    receiver.OnTargetStateChange(code);
  }
  virtual void OnFileDownload(const char *fileName) {
    receiver.OnFileDownload(fileName);
  }
  virtual void OnNotify() { receiver.OnNotify(); }
  virtual void OnNotifyValue(int value) { receiver.OnNotifyValue(value); }

private:
  Orvo::Mek::Wexen::TargetAdapterEvent &receiver;
};

} // namespace Events
} // namespace Karvel

#endif // KARVEL_EVENTS_MSVCRECEIVERVIEW_H
