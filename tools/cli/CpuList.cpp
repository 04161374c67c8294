// SPDX-License-Identifier: MIT
#include "cli/CpuList.h"

#include "common/ExitCodes.h"
#include "common/ToolApp.h"
#include "common/ToolConfig.h"

#include <Karvel/Names.h>
#include <KarvelListing.h>

namespace KarvelCli {
namespace {

// Every CPU with what became of its label; from a debugger that knows only
// the older operation, every label counts as read. Bounded, as the tools'
// other questions are: a port that does not speak Ice, or a debugger that
// does not answer, is named within seconds.
Karvel::Listing::ListedCpuSeq AskListing(const Ice::PropertiesPtr &properties) {
  Ice::CommunicatorHolder holder = KarvelTool::BoundedCommunicator(properties);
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

std::optional<KarvelTool::PublishedLabels>
ListedLabels(const Ice::PropertiesPtr &properties) {
  try {
    KarvelTool::PublishedLabels labels;
    for (const auto &listed : AskListing(properties))
      if (listed.labelState != Karvel::Listing::LabelState::LabelUnreadable)
        labels.push_back(listed.cpu.label);
    return labels;
  } catch (const Ice::Exception &) {
    return std::nullopt;
  }
}

std::vector<std::string> CpuLabels(const Ice::PropertiesPtr &properties) {
  // Completion goes without labels when there is no listing; the commands
  // say what is wrong.
  std::vector<std::string> labels;
  for (const std::string &label :
       ListedLabels(properties).value_or(KarvelTool::PublishedLabels()))
    if (!label.empty())
      labels.push_back(label);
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
  } catch (const Ice::InvocationTimeoutException &) {
    // Connected, so Ice answers there; the listing asks every CPU's host in
    // turn, and one of them has not returned.
    return Failure(
        KarvelTool::ExitUnreachable,
        "the debugger at " + where + " did not list its CPUs within " +
            std::to_string((KarvelTool::ConnectBoundMs(properties) + 1000) /
                           1000) +
            " s: a host call into one of them has not returned "
            "(commands with --cpu LABEL still reach the others)");
  } catch (const Ice::ObjectNotExistException &) {
    return Failure(KarvelTool::ExitUnreachable,
                   "something answers at " + where +
                       ", but has no factory object");
  } catch (const Ice::Exception &) {
    std::string reason;
    const KarvelTool::Reach reach = KarvelTool::Classify(
        properties, Karvel::Names::FactoryProxyKey, reason);
    const KarvelTool::Diagnosis why =
        KarvelTool::FactoryDiagnosis(properties, reach, reason);
    return Failure(why.code, why.message);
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
      out << (unreadable ? std::string("(label unreadable)")
                         : KarvelTool::Printable(cpu.label))
          << "  cpu id " << cpu.cpuId << ", target type " << cpu.targetType
          << ", simulator " << (cpu.simulator ? "yes" : "no") << "\n";
  }
  if (cpus.empty() && !json)
    out << "no CPU is published at " << where << "\n";
  return CommandResult();
}

} // namespace KarvelCli
