// SPDX-License-Identifier: MIT
// The host interfaces' binary contract, checked when this file compiles:
// objects a host creates and the library uses (or the other way round) hold a
// table pointer and nothing else, cannot be created without their operations,
// and are destroyed through their base pointers.
#include <Karvel/TargetAdapter.h>

#include <type_traits>

// The binary contract: a table pointer and nothing else in each object.
static_assert(sizeof(Orvo::Mek::Wexen::TargetAdapter) == sizeof(void *),
              "data member");
static_assert(sizeof(Orvo::Mek::Wexen::CpuInfo) == sizeof(void *),
              "data member");
static_assert(sizeof(Orvo::Mek::Wexen::TargetAdapterEvent) == sizeof(void *),
              "data member");
static_assert(std::is_abstract<Orvo::Mek::Wexen::TargetAdapter>::value &&
                  std::is_abstract<Orvo::Mek::Wexen::CpuInfo>::value &&
                  std::is_abstract<Orvo::Mek::Wexen::TargetAdapterEvent>::value,
              "hosts implement the operations");
static_assert(
    std::has_virtual_destructor<Orvo::Mek::Wexen::TargetAdapter>::value &&
        std::has_virtual_destructor<Orvo::Mek::Wexen::CpuInfo>::value &&
        std::has_virtual_destructor<
            Orvo::Mek::Wexen::TargetAdapterEvent>::value,
    "destroyed through base pointers");
