// SPDX-License-Identifier: MIT
#include "LookupFigures.h"

#include "BenchFixture.h"
#include "Benchmarks.h"

#include <chrono>
#include <memory>
#include <string>

namespace KarvelBench {

using Orvo::Mek::Wexen::TargetAdapterICEPrx;

void NewTargetAdapterVsBareRoundTrip(benchmark::State &state, std::int64_t) {
  const std::string last = FakeLabel(PublishedCpus - 1);
  static const std::shared_ptr<TargetAdapterICEPrx> bare =
      Peers().bareFactory->GetTargetAdapter(last);
  if (!bare) {
    state.SkipWithError("bare Ice has no such CPU");
    return;
  }
  PairedCalls(
      state,
      [&](Clock::duration &total) {
        int type = 0;
        const auto start = Clock::now();
        bare->GetType(type);
        total += Clock::now() - start;
        return true;
      },
      [&](Clock::duration &total) {
        return TimedNewTargetAdapter(last, total);
      },
      "a lookup failed");
}

} // namespace KarvelBench
