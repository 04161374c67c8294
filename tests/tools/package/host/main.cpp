// SPDX-License-Identifier: MIT
// The smallest host: it compiles against the installed headers alone (no
// Ice), links the installed library, and calls exports that need no peer.
#include <Karvel/Karvel.h>
#include <Karvel/TargetRules.h>

#include <cstdio>
#include <dlfcn.h>

int main() {
  FreeTargetAdapter(nullptr);
  // No adapter was ever published, so there is nothing to withdraw.
  if (SrvRemoveTargetAdapter(nullptr) != -1) {
    std::puts("SrvRemoveTargetAdapter(nullptr) did not fail");
    return 1;
  }
  if (Karvel::TransferSize(8716, 3) != 8) {
    std::puts("TransferSize rule differs");
    return 1;
  }
  // Which file the exports came from, so the test can tell the installed
  // library from the build tree's.
  Dl_info where{};
  if (!dladdr(reinterpret_cast<void *>(&NewTargetAdapter), &where) ||
      !where.dli_fname) {
    std::puts("cannot locate the library");
    return 1;
  }
  std::printf("karvel-host: ok, library %s\n", where.dli_fname);
  return 0;
}
