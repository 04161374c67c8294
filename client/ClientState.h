// SPDX-License-Identifier: MIT
// What the client role keeps per process: the debugger's factory, found once,
// the communicator its calls and those of every client adapter use, and the
// gate those calls pass.
#ifndef KARVEL_CLIENT_CLIENTSTATE_H
#define KARVEL_CLIENT_CLIENTSTATE_H

#include "bootstrap/Bootstrap.h"
#include "common/CallGate.h"

#include <Ice/Ice.h>
#include <KarvelLookup.h>
#include <TargetAdapterICE.h>

#include <memory>

namespace Karvel {
namespace Client {

struct ClientState {
  /// Closes the call gate and destroys every communicator the role made
  /// (the factory's, and one a lookup is making now), which fails every call
  /// in progress, then waits for those calls to leave Ice. The objects stay:
  /// a thread still using them gets Ice's failure, not freed memory. True
  /// when everything ended by `deadline`.
  bool Stop(CallGate::Deadline grace, CallGate::Deadline deadline);

  Bootstrap::CommunicatorSet communicators;
  /// Shared with every client adapter handed out.
  std::shared_ptr<CallGate> calls = std::make_shared<CallGate>();
  Ice::CommunicatorHolder communicator;
  std::shared_ptr<Orvo::Mek::Wexen::TargetAdapterICEFactoryPrx> factory;
  /// The factory's lookup facet, made once: a proxy keeps the connection it
  /// found, and a fresh one per lookup would look for it again each time.
  std::shared_ptr<Karvel::Lookup::CpuLookupPrx> lookup;
  /// Set once the factory answered that it serves no lookup facet.
  bool lookupMissing = false;
};

} // namespace Client
} // namespace Karvel

#endif // KARVEL_CLIENT_CLIENTSTATE_H
