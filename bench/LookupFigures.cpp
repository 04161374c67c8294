// SPDX-License-Identifier: MIT
#include "LookupFigures.h"

#include "BenchFixture.h"
#include "Benchmarks.h"

#include <Karvel/Karvel.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace KarvelBench {

using Orvo::Mek::Wexen::TargetAdapter;
using Orvo::Mek::Wexen::TargetAdapterICEPrx;

void NewTargetAdapterVsBareRoundTrip(benchmark::State &state, std::int64_t) {
  using Clock = std::chrono::steady_clock;
  const std::string last = FakeLabel(PublishedCpus - 1);
  static const std::shared_ptr<TargetAdapterICEPrx> bare =
      Peers().bareFactory->GetTargetAdapter(last);
  if (!bare) {
    state.SkipWithError("bare Ice has no such CPU");
    return;
  }
  Clock::duration roundTrip{}, created{};
  bool createFirst = false;
  auto timeRoundTrip = [&] {
    int type = 0;
    const auto start = Clock::now();
    bare->GetType(type);
    roundTrip += Clock::now() - start;
    return true;
  };
  auto timeCreate = [&] {
    TargetAdapter *adapter = nullptr;
    const auto start = Clock::now();
    const int status = ::NewTargetAdapter(last.c_str(), &adapter);
    created += Clock::now() - start;
    FreeTargetAdapter(adapter);
    return status == 0 && adapter;
  };
  for (auto _ : state) {
    const bool ok = createFirst ? timeCreate() && timeRoundTrip()
                                : timeRoundTrip() && timeCreate();
    if (!ok) {
      state.SkipWithError("a lookup failed");
      return;
    }
    createFirst = !createFirst;
  }
  const double micros = 1e6 / static_cast<double>(state.iterations());
  SetPair(state, "", std::chrono::duration<double>(roundTrip).count() * micros,
          std::chrono::duration<double>(created).count() * micros);
}

} // namespace KarvelBench
