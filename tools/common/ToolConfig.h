// The configuration file the library and the tools read, and the checks a
// tool makes to say why the library failed: the library's exports report
// only -1, so the tool looks at the file and the endpoints itself.
#ifndef KARVEL_TOOLS_COMMON_TOOLCONFIG_H
#define KARVEL_TOOLS_COMMON_TOOLCONFIG_H

#include <Ice/Ice.h>

#include <string>

namespace KarvelTool {

constexpr const char *ConfigFileName = "trace_client_config.txt";
constexpr const char *FactoryProxyKey = "TargetAdapterFactory.Proxy";

/// "no FILE in DIR (copy the sample ... here)".
std::string NoConfigMessage(const std::string &file = ConfigFileName);

/// Reads an Ice property file; null, with the reason in `error`, when it
/// cannot be read.
Ice::PropertiesPtr ReadConfig(const std::string &file, std::string &error);

/// Reads trace_client_config.txt in the current directory, as the library's
/// client role does, and checks that it names the debugger's factory. Null,
/// with the one-line reason in `error`, when not: status ExitConfiguration.
Ice::PropertiesPtr ReadClientConfig(std::string &error);

enum class Reach { Answers, NothingListening, Failed };

/// Pings the object that property `key` names, through a communicator of its
/// own. Not `Answers`: `reason` says what was found, in a few words.
Reach Probe(const Ice::PropertiesPtr &properties, const std::string &key,
            std::string &reason);

/// Tries to listen, briefly, on the endpoints of property `key`. False with
/// the reason when that fails.
bool CanListen(const Ice::PropertiesPtr &properties, const std::string &key,
               std::string &reason);

/// The endpoint part of TargetAdapterFactory.Proxy, to name it in messages.
std::string FactoryEndpoint(const Ice::PropertiesPtr &properties);

/// Why NewTargetAdapter reached no factory (status ExitUnreachable), found by
/// pinging it.
std::string NoFactoryMessage(const Ice::PropertiesPtr &properties);

/// Why NewTargetAdapter handed out no adapter for `label` (status
/// ExitUnknownLabel).
std::string UnknownLabelMessage(const Ice::PropertiesPtr &properties,
                                const std::string &label);

/// Ice.MessageSizeMax of `properties` in bytes (the key counts KiB);
/// 0 means no limit.
std::uint64_t MessageSizeMax(const Ice::PropertiesPtr &properties);

} // namespace KarvelTool

#endif // KARVEL_TOOLS_COMMON_TOOLCONFIG_H
