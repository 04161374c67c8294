// SPDX-License-Identifier: MIT
#include "cli/CpuList.h"

#include "common/ExitCodes.h"
#include "common/ToolApp.h"
#include "common/ToolConfig.h"

#include <Karvel/Names.h>
#include <KarvelListing.h>

namespace KarvelCli {
namespace {

Ice::CommunicatorHolder ListingCommunicator(const Ice::PropertiesPtr &source) {
  Ice::InitializationData init;
  init.properties = source->clone();
  // The peers speak encoding 1.0, as the library's own communicators do.
  if (init.properties->getProperty("Ice.Default.EncodingVersion").empty())
    init.properties->setProperty("Ice.Default.EncodingVersion", "1.0");
  return Ice::CommunicatorHolder(init);
}

// Every CPU with what became of its label; from a debugger that knows only
// the older operation, every label counts as read.
Karvel::Listing::ListedCpuSeq AskListing(const Ice::PropertiesPtr &properties) {
  Ice::CommunicatorHolder holder = ListingCommunicator(properties);
  auto listing = Ice::uncheckedCast<Karvel::Listing::CpuListingPrx>(
      holder
          ->stringToProxy(
              properties->getProperty(Karvel::Names::FactoryProxyKey))
          ->ice_facet(Karvel::Names::ListingFacet));
  try {
    return listing->ListCpus();
  } catch (const Ice::OperationNotExistException &) {
  }
  Karvel::Listing::ListedCpuSeq cpus;
  for (auto &cpu : listing->List())
    cpus.push_back({std::move(cpu), Karvel::Listing::LabelState::LabelRead});
  return cpus;
}

} // namespace

std::vector<std::string> CpuLabels(const Ice::PropertiesPtr &properties) {
  std::vector<std::string> labels;
  try {
    for (const auto &listed : AskListing(properties))
      if (listed.labelState != Karvel::Listing::LabelState::LabelUnreadable)
        labels.push_back(listed.cpu.label);
  } catch (const Ice::Exception &) {
    // Completion goes without labels; the commands say what is wrong.
  }
  return labels;
}

CommandResult ListCpus(const Ice::PropertiesPtr &properties, bool json,
                       std::ostream &out) {
  const std::string where = KarvelTool::FactoryEndpoint(properties);
  Karvel::Listing::ListedCpuSeq cpus;
  try {
    cpus = AskListing(properties);
  } catch (const Ice::FacetNotExistException &) {
    return Failure(
        KarvelTool::ExitRefused,
        "the debugger at " + where + " offers no listing of its CPUs (facet " +
            Karvel::Names::ListingFacet + "); ask for a label with --cpu");
  } catch (const Ice::ObjectNotExistException &) {
    return Failure(KarvelTool::ExitUnreachable,
                   "something answers at " + where +
                       ", but has no factory object");
  } catch (const Ice::Exception &) {
    return Failure(KarvelTool::ExitUnreachable,
                   KarvelTool::NoFactoryMessage(properties));
  }
  for (const auto &listed : cpus) {
    const Karvel::Listing::PublishedCpu &cpu = listed.cpu;
    const bool unreadable =
        listed.labelState == Karvel::Listing::LabelState::LabelUnreadable;
    if (json)
      out << "{\"label\":" << KarvelTool::JsonString(cpu.label)
          << ",\"cpuId\":" << cpu.cpuId << ",\"targetType\":" << cpu.targetType
          << ",\"simulator\":" << (cpu.simulator ? "true" : "false")
          << (unreadable ? ",\"labelUnreadable\":true" : "") << "}\n";
    else
      out << (unreadable ? "(label unreadable)" : cpu.label) << "  cpu id "
          << cpu.cpuId << ", target type " << cpu.targetType << ", simulator "
          << (cpu.simulator ? "yes" : "no") << "\n";
  }
  if (cpus.empty() && !json)
    out << "no CPU is published at " << where << "\n";
  return CommandResult();
}

} // namespace KarvelCli
