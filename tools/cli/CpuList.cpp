// SPDX-License-Identifier: MIT
#include "cli/CpuList.h"

#include "common/ExitCodes.h"
#include "common/GridCheck.h"
#include "common/GridDirectory.h"
#include "common/ToolApp.h"
#include "common/ToolConfig.h"

#include <Karvel/Names.h>
#include <KarvelListing.h>

namespace KarvelCli {
namespace {

// Every CPU with what became of its label and whether its host was busy.
// Bounded, as the tools' other
// questions are: a port that does not speak Ice, or a debugger that does not
// answer, is named within seconds.
Karvel::Listing::CpuStateSeq AskListing(const Ice::PropertiesPtr &properties) {
  Ice::CommunicatorHolder holder = KarvelTool::BoundedCommunicator(properties);
  auto listing = Ice::uncheckedCast<Karvel::Listing::CpuListingPrx>(
      holder
          ->stringToProxy(
              properties->getProperty(Karvel::Names::FactoryProxyKey))
          ->ice_facet(Karvel::Names::ListingFacet));
  try {
    return listing->ListStates();
  } catch (const Ice::OperationNotExistException &) {
  }
  return KarvelTool::ListedByOlderOperations(listing);
}

// The note after a CPU whose host was busy, for the text listing.
std::string BusyNote(Karvel::Listing::Answered answered) {
  switch (answered) {
  case Karvel::Listing::Answered::AnsweredNow:
    break;
  case Karvel::Listing::Answered::AnsweredBefore:
    return " (busy: a host call is running; as its host answered before)";
  case Karvel::Listing::Answered::NeverAnswered:
    return " (busy: a host call is running; its host has not answered yet)";
  }
  return "";
}

// In a grid, the label is DEBUGGER/LABEL and the JSON names the debugger.
void PrintText(const Karvel::Listing::CpuState &state,
               const std::string &debugger, std::ostream &out) {
  const Karvel::Listing::PublishedCpu &cpu = state.listed.cpu;
  const bool known = state.answered != Karvel::Listing::Answered::NeverAnswered;
  const bool labelRead =
      state.listed.labelState != Karvel::Listing::LabelState::LabelUnreadable;
  if (!debugger.empty())
    out << KarvelTool::Printable(debugger + "/");
  out << (labelRead ? KarvelTool::Printable(cpu.label)
          : known   ? std::string("(label unreadable)")
                    : std::string("(label unknown)"))
      << "  cpu id " << cpu.cpuId;
  if (known)
    out << ", target type " << cpu.targetType << ", simulator "
        << (cpu.simulator ? "yes" : "no");
  out << BusyNote(state.answered) << "\n";
}

void PrintJson(const Karvel::Listing::CpuState &state,
               const std::string &debugger, std::ostream &out) {
  const Karvel::Listing::PublishedCpu &cpu = state.listed.cpu;
  const bool known = state.answered != Karvel::Listing::Answered::NeverAnswered;
  const bool unreadable =
      state.listed.labelState == Karvel::Listing::LabelState::LabelUnreadable;
  out << "{";
  if (!debugger.empty())
    out << "\"debugger\":" << KarvelTool::JsonString(debugger) << ",";
  // null: not known, as the host has not answered.
  out << "\"label\":"
      << (unreadable && !known ? "null" : KarvelTool::JsonString(cpu.label))
      << ",\"cpuId\":" << cpu.cpuId
      << ",\"targetType\":" << (known ? std::to_string(cpu.targetType) : "null")
      << ",\"simulator\":"
      << (!known          ? "null"
          : cpu.simulator ? "true"
                          : "false")
      << (unreadable && known ? ",\"labelUnreadable\":true" : "")
      << (state.answered != Karvel::Listing::Answered::AnsweredNow
              ? ",\"busy\":true"
              : "")
      << "}\n";
}

} // namespace

std::optional<KarvelTool::PublishedLabels>
ListedLabels(const Ice::PropertiesPtr &properties) {
  try {
    KarvelTool::PublishedLabels labels;
    for (const auto &state : AskListing(properties))
      if (state.listed.labelState !=
          Karvel::Listing::LabelState::LabelUnreadable)
        labels.push_back(state.listed.cpu.label);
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
  Karvel::Listing::CpuStateSeq cpus;
  try {
    cpus = AskListing(properties);
  } catch (const Ice::FacetNotExistException &) {
    return Failure(
        KarvelTool::ExitRefused,
        "the debugger at " + where + " offers no listing of its CPUs (facet " +
            Karvel::Names::ListingFacet + "); ask for a label with --cpu");
  } catch (const Ice::InvocationTimeoutException &) {
    // Connected, so Ice answers there; the listing asks every CPU's host in
    // turn, and one of them has not returned: an older debugger waits for a
    // busy one, a newer one only for a host stuck in the listing's own
    // question.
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
  for (const auto &state : cpus)
    json ? PrintJson(state, std::string(), out)
         : PrintText(state, std::string(), out);
  if (cpus.empty() && !json)
    out << "no CPU is published at " << where << "\n";
  return CommandResult();
}

} // namespace KarvelCli

namespace KarvelCli {

CommandResult ListGridCpus(const Ice::PropertiesPtr &properties, bool json,
                           std::ostream &out) {
  std::vector<KarvelTool::GridDebugger> debuggers;
  if (const KarvelTool::Diagnosis why =
          KarvelTool::ListGrid(properties, debuggers))
    return Failure(why.code, why.message);
  std::string silent;
  for (const auto &debugger : debuggers) {
    for (const auto &state : debugger.cpus)
      json ? PrintJson(state, debugger.name, out)
           : PrintText(state, debugger.name, out);
    if (debugger.trouble.empty())
      continue;
    // The others are listed all the same; the status says one was missing.
    if (json)
      out << "{\"debugger\":" << KarvelTool::JsonString(debugger.name)
          << ",\"error\":" << KarvelTool::JsonString(debugger.trouble) << "}\n";
    else
      KarvelTool::Say("karvel: " + KarvelTool::Printable(debugger.name) + ": " +
                      debugger.trouble);
    silent += (silent.empty() ? "" : ", ") + debugger.name;
  }
  if (debuggers.empty() && !json)
    out << "no debugger is registered with the IceGrid registry at "
        << properties->getProperty(KarvelTool::LocatorKey) << " (type "
        << Karvel::Names::FactoryTypeId << ")\n";
  if (silent.empty())
    return CommandResult();
  CommandResult partial =
      Failure(KarvelTool::ExitUnreachable,
              "listed without " + silent + ", which did not answer");
  // Its lines, and the JSON objects, are out already.
  partial.answered = json;
  return partial;
}

} // namespace KarvelCli
