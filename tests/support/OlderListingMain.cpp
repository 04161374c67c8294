// SPDX-License-Identifier: MIT
// karvel_older_listing: a debugger's factory object as an older Karvel
// serves it, whose listing facet answers List and ListCpus but not
// ListStates, listing one CPU "OLDER" (cpu id 7, target type 8716, a
// simulator). For the tools' fallback to the older operations.
//
//   karvel_older_listing PORT
//
// Listens on 127.0.0.1:PORT, prints "older listing: ready", and serves until
// its standard input ends.
#include <Karvel/Names.h>

#include <Ice/Ice.h>
#include <KarvelListing.h>
#include <TargetAdapterICE.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <sys/prctl.h>

namespace {

namespace Listing = Karvel::Listing;

Listing::PublishedCpu Older() { return {"OLDER", 7, 8716, true}; }

class OlderListing : public Listing::CpuListing {
public:
  Listing::PublishedCpuSeq List(const Ice::Current &) override {
    return {Older()};
  }
  Listing::ListedCpuSeq ListCpus(const Ice::Current &) override {
    return {{Older(), Listing::LabelState::LabelRead}};
  }
  // What a servant built before the operation existed answers.
  Listing::CpuStateSeq ListStates(const Ice::Current &current) override {
    throw Ice::OperationNotExistException(__FILE__, __LINE__, current.id,
                                          current.facet, current.operation);
  }
};

// The factory itself: it finds no CPU by label.
class Factory : public Orvo::Mek::Wexen::TargetAdapterICEFactory {
public:
  std::shared_ptr<Orvo::Mek::Wexen::TargetAdapterICEPrx>
  GetTargetAdapter(std::string, const Ice::Current &) override {
    return nullptr;
  }
};

} // namespace

int main(int argc, char *argv[]) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc != 2) {
    std::fputs("usage: karvel_older_listing PORT\n", stderr);
    return 2;
  }
  Ice::CommunicatorHolder ice(Ice::initialize());
  auto adapter = ice->createObjectAdapterWithEndpoints(
      "OlderFactory", std::string("tcp -h 127.0.0.1 -p ") + argv[1]);
  const Ice::Identity identity =
      Ice::stringToIdentity(Karvel::Names::FactoryName);
  adapter->add(std::make_shared<Factory>(), identity);
  adapter->addFacet(std::make_shared<OlderListing>(), identity,
                    Karvel::Names::ListingFacet);
  adapter->activate();
  std::puts("older listing: ready");
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
