// SPDX-License-Identifier: MIT
#include "common/GridDirectory.h"

#include "common/GridCheck.h"
#include "common/Suggestions.h"
#include "common/ToolApp.h"
#include "common/ToolConfig.h"

#include <IceGrid/IceGrid.h>
#include <Karvel/Names.h>

#include <algorithm>
#include <future>
#include <map>
#include <utility>

namespace KarvelTool {
namespace Names = Karvel::Names;
namespace {

using Karvel::Listing::CpuListingPrx;
using Karvel::Listing::CpuStateSeq;

// The debugger a registered proxy stands for: the adapter id it registered,
// or, for a proxy with endpoints, its identity's name (the adapter id by the
// lab's rule).
std::string DebuggerName(const std::shared_ptr<Ice::ObjectPrx> &factory) {
  // An indirect proxy carries an adapter id; a direct one returns an empty string here.
  const std::string adapterId = factory->ice_getAdapterId();
  return adapterId.empty() ? factory->ice_getIdentity().name : adapterId;
}

// The factory's own identity on the registered proxy's adapter id or
// endpoints, in encoding 1.0 whatever the registration said.
std::shared_ptr<Ice::ObjectPrx>
FactoryOf(const std::shared_ptr<Ice::ObjectPrx> &registered) {
  return registered->ice_identity(Ice::stringToIdentity(Names::FactoryName))
      ->ice_encodingVersion(Ice::Encoding_1_0);
}

Ice::ObjectProxySeq RegisteredFactories(const Ice::CommunicatorHolder &holder,
                                        const Ice::PropertiesPtr &properties) {
  // The unchecked cast makes no remote call, so a locator that is not IceGrid's is noticed only
  // when getLocalQuery fails with OperationNotExistException, which ListGrid turns into a
  // configuration diagnosis.
  auto locator = Ice::uncheckedCast<IceGrid::LocatorPrx>(
      holder->stringToProxy(properties->getProperty(LocatorKey)));
  return locator->getLocalQuery()->findAllObjectsByType(Names::FactoryTypeId);
}

// The listing, or what kept it.
void TakeListing(const Ice::PropertiesPtr &properties,
                 const std::shared_ptr<CpuListingPrx> &listing,
                 std::future<CpuStateSeq> &answer, GridDebugger &debugger) {
  // The future rethrows whatever the asynchronous call met. The inner block catches only a missing
  // operation and lets the older operations try; the outer handlers take every other Ice failure,
  // including those of that second attempt. So one debugger's failure ends up in its `trouble` and
  // does not stop the others.
  try {
    try {
      debugger.cpus = answer.get();
      return;
    } catch (const Ice::OperationNotExistException &) {
    }
    debugger.cpus = ListedByOlderOperations(listing);
  } catch (const Ice::FacetNotExistException &) {
    debugger.trouble = "offers no listing of its CPUs (facet " +
                       std::string(Names::ListingFacet) + ")";
  } catch (const Ice::Exception &) {
    Classify(properties, Names::FactoryProxyKey, debugger.trouble);
  }
}

// "A/CPU_1, B/CPU_1": every CPU labelled `label`, by the name that picks it.
std::vector<const GridDebugger *>
Publishers(const std::vector<GridDebugger> &debuggers,
           const std::string &label) {
  // The pointers refer to elements of `debuggers` and hold only while that vector is neither
  // changed nor destroyed.
  std::vector<const GridDebugger *> found;
  for (const GridDebugger &debugger : debuggers)
    for (const auto &state : debugger.cpus)
      if (state.listed.labelState !=
              Karvel::Listing::LabelState::LabelUnreadable &&
          state.listed.cpu.label == label) {
        found.push_back(&debugger);
        // Counts a debugger once even if it lists the label twice; otherwise ChooseListed would
        // take one debugger for several.
        break;
      }
  return found;
}

// Shows at most `most` names: five names with a limit of 3 give the first three and then ", ...".
std::string Joined(const std::vector<std::string> &names, std::size_t most) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < most; ++i)
    text += (i == 0 ? "" : ", ") + Printable(names[i]);
  if (names.size() > most)
    text += ", ...";
  return text;
}

Diagnosis NoSuchCpu(const std::vector<GridDebugger> &debuggers,
                    const std::string &cpu) {
  // Close to a label or to DEBUGGER/LABEL, closest first; each named by
  // what picks it.
  std::vector<std::string> known;
  // Maps each text a user might have typed to the full names it could mean. With CPU_1 on
  // debuggers A and B, the key CPU_1 leads to A/CPU_1 and B/CPU_1, while the key A/CPU_1 leads
  // only to itself.
  std::map<std::string, std::vector<std::string>> picks;
  for (const GridDebugger &debugger : debuggers)
    for (const auto &state : debugger.cpus) {
      const std::string &label = state.listed.cpu.label;
      if (label.empty())
        continue;
      known.push_back(debugger.name + "/" + label);
      picks[known.back()].push_back(known.back());
      picks[label].push_back(known.back());
    }
  std::vector<std::string> candidates;
  for (const auto &entry : picks)
    candidates.push_back(entry.first);
  std::vector<std::string> close;
  // Walks the close names in the order CloseNames gives them and keeps the first mention of each
  // pick, since a bare label and its full form can both be close and lead to the same CPU.
  for (const std::string &name : CloseNames(cpu, candidates, 2))
    for (const std::string &pick : picks[name])
      if (std::find(close.begin(), close.end(), pick) == close.end())
        close.push_back(pick);
  // A debugger that gave no listing may hold the CPU, so the message names it. With three
  // debuggers and C silent it reads "(2 of 3 debuggers answered; not C)".
  std::string silent;
  std::size_t answered = 0;
  for (const GridDebugger &debugger : debuggers)
    if (debugger.trouble.empty())
      ++answered;
    else
      silent += (silent.empty() ? "" : ", ") + debugger.name;
  std::string text = "no CPU labelled '" + Printable(cpu) + "' in the grid";
  if (silent.empty())
    text += " (" + std::to_string(debuggers.size()) + " debugger(s))";
  else
    text += " (" + std::to_string(answered) + " of " +
            std::to_string(debuggers.size()) + " debuggers answered; not " +
            silent + ")";
  // Close names win over the full list; without any, the message shows up to eight known CPUs, or
  // says that none is published.
  if (!close.empty())
    return Diagnosis{ExitUnknownLabel,
                     text + "; did you mean " + Joined(close, 3) + "?"};
  if (known.empty())
    return Diagnosis{ExitUnknownLabel, text + ": they publish no CPU"};
  return Diagnosis{ExitUnknownLabel,
                   text + "; karvel list shows them all: " + Joined(known, 8)};
}

} // namespace

CpuStateSeq
ListedByOlderOperations(const std::shared_ptr<CpuListingPrx> &listing) {
  CpuStateSeq cpus;
  // Gives each entry the state these operations cannot report, so callers handle old and new
  // debuggers alike.
  auto answeredNow = [&cpus](Karvel::Listing::ListedCpu listed) {
    cpus.push_back({std::move(listed), Karvel::Listing::Answered::AnsweredNow});
  };
  // Only a missing ListCpus leads on to List. The exception comes before anything is appended, so
  // the second loop starts with an empty result; other failures go to the caller.
  try {
    for (auto &listed : listing->ListCpus())
      answeredNow(std::move(listed));
    return cpus;
  } catch (const Ice::OperationNotExistException &) {
  }
  for (auto &cpu : listing->List())
    answeredNow({std::move(cpu), Karvel::Listing::LabelState::LabelRead});
  return cpus;
}

bool UsesGrid(const Ice::PropertiesPtr &properties) {
  // A factory named in the configuration takes precedence, even when a locator is set too.
  return !properties->getProperty(LocatorKey).empty() &&
         properties->getProperty(Names::FactoryProxyKey).empty();
}

std::string DebuggerFactoryProxy(const std::string &name) {
  Ice::InitializationData init;
  // Starts from empty properties, so no default of the tool's configuration, such as its locator,
  // ends up in the text. Nothing is sent: the proxy is only composed and turned into a string,
  // which outlives the communicator.
  init.properties = Ice::createProperties();
  Ice::CommunicatorHolder holder(init);
  return holder->proxyToString(holder->stringToProxy(Names::FactoryName)
                                   ->ice_adapterId(name)
                                   ->ice_encodingVersion(Ice::Encoding_1_0));
}

Diagnosis ListGrid(const Ice::PropertiesPtr &properties,
                   std::vector<GridDebugger> &debuggers) {
  debuggers.clear();
  // Declared ahead of the proxies and futures below, so it is destroyed after them; they need its
  // communicator while calls are pending.
  Ice::CommunicatorHolder holder = BoundedCommunicator(properties);
  Ice::ObjectProxySeq registered;
  try {
    // The first remote step. If it fails there is no list of debuggers at all, which is why only
    // this step produces a diagnosis.
    registered = RegisteredFactories(holder, properties);
  } catch (const Ice::OperationNotExistException &) {
    return Diagnosis{ExitConfiguration,
                     "the locator " + properties->getProperty(LocatorKey) +
                         " in " + ConfigName() +
                         " is no IceGrid registry's: it has no Query"};
  } catch (const Ice::Exception &ex) {
    // Asks the locator once more with a short bound. If that finds no trouble, the registry does
    // answer now, and the original exception is reported instead.
    const std::string trouble = LocatorTrouble(properties);
    return Diagnosis{ExitUnreachable,
                     trouble.empty() ? "the IceGrid registry at " +
                                           properties->getProperty(LocatorKey) +
                                           " did not answer: " + Brief(ex)
                                     : trouble};
  }
  // `listings`, `answers` and `debuggers` run in parallel: index i means the same debugger in all
  // three. A null proxy is skipped before any of them grows, which keeps them in step.
  std::vector<std::shared_ptr<CpuListingPrx>> listings;
  std::vector<std::future<CpuStateSeq>> answers;
  for (const auto &proxy : registered) {
    if (!proxy)
      continue;
    const auto factory = FactoryOf(proxy);
    debuggers.push_back({DebuggerName(proxy),
                         holder->proxyToString(factory),
                         std::string(),
                         {}});
    listings.push_back(Ice::uncheckedCast<CpuListingPrx>(
        factory->ice_facet(Names::ListingFacet)));
    // Starts the request without waiting. All of them are under way before the first answer is
    // collected, so several silent debuggers cost about one timeout rather than one each.
    answers.push_back(listings.back()->ListStatesAsync());
  }
  for (std::size_t i = 0; i < debuggers.size(); ++i)
    TakeListing(properties, listings[i], answers[i], debuggers[i]);
  // Sorting has to wait until every answer is taken, because it moves only `debuggers` and so
  // breaks the shared index.
  std::sort(debuggers.begin(), debuggers.end(),
            [](const GridDebugger &a, const GridDebugger &b) {
              return a.name < b.name;
            });
  // Success even if some debuggers gave no listing; callers look at each one's `trouble`.
  return Diagnosis();
}

namespace {

// The CPU a tool of the grid asks for, and its debugger.
struct GridChoice {
  std::string debugger;
  std::string factoryProxy;
  // The debugger's own label, without the "DEBUGGER/" part.
  std::string label;
};

// Finds `cpu` among the debuggers: a label that one of them publishes, or
// DEBUGGER/LABEL. A label that several publish is refused with the names
// that pick one; one that none publishes, with those it may have meant.
Diagnosis ChooseListed(const Ice::PropertiesPtr &properties,
                       const std::vector<GridDebugger> &debuggers,
                       const std::string &cpu, GridChoice &choice) {
  if (debuggers.empty())
    return Diagnosis{
        ExitUnreachable,
        "the IceGrid registry at " + properties->getProperty(LocatorKey) +
            " knows no debugger: none is registered as a well-known object "
            "of type " +
            Names::FactoryTypeId +
            " (docs/deployment.md); name one with --debugger ADAPTER-ID"};
  const std::vector<const GridDebugger *> found = Publishers(debuggers, cpu);
  // The label alone does not decide, so this is a usage error that offers the full names, such as
  // A/CPU_1 and B/CPU_1.
  if (found.size() > 1) {
    std::vector<std::string> names;
    for (const GridDebugger *debugger : found)
      names.push_back(debugger->name + "/" + cpu);
    return Diagnosis{ExitUsage, "'" + Printable(cpu) + "' is published by " +
                                    std::to_string(found.size()) +
                                    " debuggers: pick one with --cpu " +
                                    Joined(names, 8) + " (or --debugger)"};
  }
  // The whole text is tried as a label first, so a published label that itself contains a slash
  // wins over the DEBUGGER/LABEL reading.
  if (found.size() == 1) {
    choice = {found[0]->name, found[0]->factoryProxy, cpu};
    return Diagnosis();
  }
  const std::size_t slash = cpu.find('/');
  if (slash != std::string::npos)
    for (const GridDebugger &debugger : debuggers)
      if (debugger.name == cpu.substr(0, slash)) {
        // The label is not checked against the listing: A/CPU_9 picks debugger A even if A did not
        // list CPU_9 or gave no listing at all.
        choice = {debugger.name, debugger.factoryProxy, cpu.substr(slash + 1)};
        return Diagnosis();
      }
  return NoSuchCpu(debuggers, cpu);
}

} // namespace

std::string OwnLabel(const std::string &debugger, const std::string &label) {
  const std::string prefix = debugger + "/";
  // For debugger A, "A/CPU_1" becomes "CPU_1", while "AB/CPU_1" and "CPU_1" stay as they are.
  // Without the test for an empty name the prefix would be "/" and a leading slash would be cut
  // off.
  if (debugger.empty() || label.compare(0, prefix.size(), prefix) != 0)
    return label;
  return label.substr(prefix.size());
}

Diagnosis UseGridDebugger(ConnectionOptions &connection,
                          std::vector<std::string> &labels) {
  std::string ignored;
  const Ice::PropertiesPtr properties = ReadToolConfig(ignored);
  // An explicit debugger needs no listing: its proxy is composed from the adapter id alone, so
  // neither the registry nor the debugger is asked here.
  if (!connection.debugger.empty()) {
    // Only a registry resolves an adapter id.
    if (properties && properties->getProperty(LocatorKey).empty())
      return Diagnosis{ExitConfiguration,
                       "--debugger " + connection.debugger + " needs " +
                           LocatorKey + " in " + ConfigName() +
                           ": the IceGrid registry that knows its adapter "
                           "id (config/icegrid/trace-tool.txt)"};
    for (std::string &label : labels)
      label = OwnLabel(connection.debugger, label);
    return UseChosenFactory(connection,
                            DebuggerFactoryProxy(connection.debugger));
  }
  // Without a file, the checks that follow say what is missing.
  if (!properties || !UsesGrid(properties) || labels.empty())
    return Diagnosis();
  std::vector<GridDebugger> debuggers;
  if (const Diagnosis why = ListGrid(properties, debuggers))
    return why;
  // Every label is resolved before anything is written back, so a failed lookup leaves `labels`
  // and `connection` untouched.
  std::vector<GridChoice> choices(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (const Diagnosis why =
            ChooseListed(properties, debuggers, labels[i], choices[i]))
      return why;
  // Comparing with the first choice is enough, as all must name the same debugger: A/CPU_1 with
  // B/CPU_2 is refused.
  for (const GridChoice &choice : choices)
    if (choice.debugger != choices.front().debugger)
      return Diagnosis{ExitUsage, choices.front().label + " is on " +
                                      choices.front().debugger + ", " +
                                      choice.label + " on " + choice.debugger +
                                      ": one tool reaches one debugger; start "
                                      "one for each"};
  // From here on the labels are the debugger's own, since its factory does not know the grid's
  // DEBUGGER/LABEL names.
  for (std::size_t i = 0; i < labels.size(); ++i)
    labels[i] = choices[i].label;
  connection.debugger = choices.front().debugger;
  return UseChosenFactory(connection, choices.front().factoryProxy);
}

} // namespace KarvelTool
