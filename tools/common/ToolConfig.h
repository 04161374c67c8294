// SPDX-License-Identifier: MIT
// The configuration file the library and the tools read, and the checks a
// tool makes to say why the library failed: the library's exports report
// only -1, so the tool looks at the file and the endpoints itself.
//
// The library reads trace_client_config.txt from the current directory, and
// that rule stays. A tool given --config FILE or --connect ENDPOINT writes
// the configuration it means into a private directory of its own (FILE, or
// the file here, with the --connect key appended, which overrides any
// earlier value), and enters that directory only around its calls into the
// library (LibraryDirectory). Its Logs/ there leads back to Logs/ here.
#ifndef KARVEL_TOOLS_COMMON_TOOLCONFIG_H
#define KARVEL_TOOLS_COMMON_TOOLCONFIG_H

#include "common/ExitCodes.h"

#include <CLI/CLI.hpp>
#include <Ice/Ice.h>
#include <Karvel/Names.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace KarvelTool {

/// --config FILE and --connect ENDPOINT, as every tool takes them.
struct ConnectionOptions {
  /// Empty: trace_client_config.txt in the current directory.
  std::string configFile;
  /// Empty: the endpoint the file names. "HOST:PORT" or Ice endpoint text
  /// ("tcp -h HOST -p PORT").
  std::string endpoint;
  /// A trace tool's --debugger ID: in an IceGrid lab, the debugger
  /// registered under adapter id ID.
  std::string debugger;
  /// Set by the tool, not on the command line: the factory proxy of the
  /// debugger it chose in an IceGrid registry, over the file's.
  std::string factoryProxy;
};

/// The key --connect sets, which differs by the tool's side.
enum class ConnectKey {
  FactoryProxy,     ///< a trace tool: the factory it reaches
  FactoryEndpoints, ///< a debugger: where its factory listens
  BrokerEndpoints,  ///< the event monitor: where its broker listens
};

/// Adds --config FILE and --connect ENDPOINT to `app`, with help that says
/// what the endpoint is for a tool of `key`'s side; a trace tool's
/// (FactoryProxy) also takes --debugger ID.
void AddConnectionOptions(CLI::App &app, ConnectionOptions &options,
                          ConnectKey key);

/// Ice endpoint text for `endpoint`: "HOST:PORT" becomes
/// "tcp -h HOST -p PORT"; other text is kept. Empty when it cannot be an
/// endpoint (empty, or holding '#', '\\' or a line break).
std::string EndpointText(const std::string &endpoint);

/// Makes `options` the configuration of this process: ConfigPath() and the
/// library read it from now on. Call once, after parsing and before the
/// library is used. With neither option it changes nothing. A diagnosis for
/// an endpoint that cannot be one (ExitUsage) or a file that cannot be read
/// or copied (ExitConfiguration).
Diagnosis UseConnectionOptions(const ConnectionOptions &options,
                               ConnectKey key);

/// Makes `options` with `factoryProxy` as the factory the configuration of
/// this process, in place of what UseConnectionOptions made of `options`:
/// for a tool that has chosen its debugger in an IceGrid registry. Call it
/// before the library is first used.
Diagnosis UseChosenFactory(const ConnectionOptions &options,
                           const std::string &factoryProxy);

/// The file the tool reads: trace_client_config.txt here, or the private
/// copy that UseConnectionOptions wrote.
std::string ConfigPath();

/// The file a setting of this run is changed in: the --config FILE, or
/// trace_client_config.txt here ("a --config FILE" when --connect alone
/// runs without one).
std::string ConfigFile();

/// The configuration as messages name it: "trace_client_config.txt", or
/// the --config FILE, with " and --connect" when that was given.
std::string ConfigName();

/// One export at a time, in the directory the library reads the tool's
/// configuration from. While one exists, this thread holds the tools' one
/// turn at the library's exports (the library asks its hosts to call them
/// one at a time, and a tool may call them from several threads), and the
/// current directory is the one of UseConnectionOptions; the previous one
/// comes back at its end. Make one around every call of an export. Without
/// --config or --connect the directory does not change. The current
/// directory is the process's: other threads must not use relative paths
/// meanwhile. Instances nest; threads take turns.
class LibraryDirectory {
public:
  LibraryDirectory();
  ~LibraryDirectory();
  LibraryDirectory(const LibraryDirectory &) = delete;
  LibraryDirectory &operator=(const LibraryDirectory &) = delete;

private:
  std::string previous;
  bool moved = false;
};

/// The sample configuration to copy: the installed one beside the tool
/// (PREFIX/share/karvel/trace_client_config.txt for PREFIX/bin/TOOL), or the
/// source tree's for a tool run from its build tree; empty when neither is
/// there.
std::string SamplePath();

/// "no FILE in DIR (copy the sample SAMPLE here, or give ...)".
std::string
NoConfigMessage(const std::string &file = Karvel::Names::ConfigFileName);

/// Reads an Ice property file; null, with the reason in `error`, when it
/// cannot be read.
Ice::PropertiesPtr ReadConfig(const std::string &file, std::string &error);

/// Reads ConfigPath(), as the library does. Null, with the one-line reason
/// in `error`, when it is missing or cannot be read: status
/// ExitConfiguration.
Ice::PropertiesPtr ReadToolConfig(std::string &error);

/// ReadToolConfig(), checked as the library's client role needs it: it
/// names the debugger's factory, in a proxy that parses. Null, with the
/// one-line reason in `error`, when not: status ExitConfiguration.
Ice::PropertiesPtr ReadClientConfig(std::string &error);

/// Checks that property `key` of `properties` holds a proxy Ice can parse;
/// otherwise one line that names the key, the file and the fault, e.g.
/// "TargetAdapterFactory.Proxy in trace_client_config.txt is no proxy:
/// error while parsing endpoint `tcp -p x'". Empty when it parses.
std::string ProxyError(const Ice::PropertiesPtr &properties,
                       const std::string &key);

/// The sample's bound on connection establishment, in ms: what the tools
/// apply where the configuration sets none.
constexpr int DefaultConnectTimeoutMs = 5000;

/// Ice.Override.ConnectTimeout of `properties` when it is positive, else
/// DefaultConnectTimeoutMs: the bound of a tool's own connection attempts.
int ConnectBoundMs(const Ice::PropertiesPtr &properties);

enum class Reach { Answers, NothingListening, Failed };

/// A communicator for a tool's own questions to a peer, made from `source`:
/// encoding 1.0 unless it says otherwise, one attempt (no retries),
/// connection establishment bounded by ConnectBoundMs() and each call a
/// second later.
Ice::CommunicatorHolder BoundedCommunicator(const Ice::PropertiesPtr &source);

/// Call inside a catch block for an Ice exception from a call through a
/// BoundedCommunicator(): what it says of the peer, with `reason` in a few
/// words (never `Answers`); `key` names the proxy asked for.
Reach Classify(const Ice::PropertiesPtr &properties, const std::string &key,
               std::string &reason);

/// Pings the object that property `key` names, once, through a
/// BoundedCommunicator(). Not `Answers`: `reason` says what was found, in a few
/// words; a port held by something that is not Ice (silent, a banner, a
/// close) is named so.
Reach Probe(const Ice::PropertiesPtr &properties, const std::string &key,
            std::string &reason);

/// Tries to listen, briefly, on the endpoints of property `key`. False with
/// the reason in a few words when that fails ("address already in use",
/// "'tcp -p x' is no endpoint").
bool CanListen(const Ice::PropertiesPtr &properties, const std::string &key,
               std::string &reason);

/// The endpoint part of TargetAdapterFactory.Proxy, to name it in messages.
std::string FactoryEndpoint(const Ice::PropertiesPtr &properties);

/// Pings the debugger's factory, once, as Probe() does: no diagnosis when it
/// answers; otherwise ExitUnreachable and one line that names the endpoint
/// and what was found there.
Diagnosis CheckFactory(const Ice::PropertiesPtr &properties);

/// The diagnosis of CheckFactory() for what a probe or another bounded call
/// to the factory found. Nothing listening is watched for two seconds
/// more, unless SetRefusalWatch(false): a debugger out of file handles
/// refuses, then accepts and closes a connection, and is named so, with the
/// limit to raise; one that answers meanwhile gets no diagnosis.
Diagnosis FactoryDiagnosis(const Ice::PropertiesPtr &properties, Reach reach,
                           const std::string &reason);

/// Whether FactoryDiagnosis() watches a refusing factory: on by default, for
/// a tool that says why and stops; off for one that must answer within a
/// bound of its own (the gdb bridge answers gdb within its call timeout).
void SetRefusalWatch(bool on);

/// Why NewTargetAdapter reached no factory (status ExitUnreachable), found by
/// pinging it: nothing listening, no Ice answer within the connect timeout
/// (something that is not Ice holds the port), or another reason; one line
/// that names the endpoint.
std::string NoFactoryMessage(const Ice::PropertiesPtr &properties);

/// The labels a debugger publishes, in cpu id order; "" for a CPU whose
/// host gave no CpuInfo.
using PublishedLabels = std::vector<std::string>;

/// Why NewTargetAdapter handed out no adapter for `label` (status
/// ExitUnknownLabel): the published labels it was probably meant to be, or
/// those there are, when `published` is known.
std::string UnknownLabelMessage(
    const Ice::PropertiesPtr &properties, const std::string &label,
    const std::optional<PublishedLabels> &published = std::nullopt);

/// The one-line text of an Ice failure, without the source location that
/// Ice puts first ("src/Ice/Network.cpp:2411: ...").
std::string Brief(const Ice::Exception &ex);

/// Ice.MessageSizeMax of `properties` in bytes (the key counts KiB);
/// 0 means no limit.
std::uint64_t MessageSizeMax(const Ice::PropertiesPtr &properties);

} // namespace KarvelTool

#endif // KARVEL_TOOLS_COMMON_TOOLCONFIG_H
