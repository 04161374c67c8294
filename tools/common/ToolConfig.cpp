#include "ToolConfig.h"

#include <cstring>
#include <filesystem>
#include <fstream>

namespace KarvelTool {
namespace {

// A probe only asks whether something is there: one attempt, no retries,
// and a bound on the wait.
Ice::CommunicatorHolder ProbeCommunicator(const Ice::PropertiesPtr &source) {
  Ice::InitializationData init;
  init.properties = source->clone();
  init.properties->setProperty("Ice.RetryIntervals", "-1");
  init.properties->setProperty("Ice.Default.InvocationTimeout", "5000");
  init.properties->setProperty("Ice.Warn.Connections", "0");
  init.properties->setProperty("Ice.Trace.Network", "0");
  init.properties->setProperty("Ice.Trace.Protocol", "0");
  return Ice::CommunicatorHolder(init);
}

// The first line of an Ice exception's text, without the source location.
std::string Brief(const Ice::Exception &ex) {
  std::string text = ex.what();
  const std::size_t colon = text.find(": ");
  if (text.compare(0, 1, "/") != 0 || colon == std::string::npos)
    return text.substr(0, text.find('\n'));
  text = text.substr(colon + 2);
  return text.substr(0, text.find('\n'));
}

} // namespace

std::string NoConfigMessage(const std::string &file) {
  std::error_code ignored;
  const std::string directory = std::filesystem::current_path(ignored).string();
  return "no " + file + " in " + directory +
         " (copy the sample config/trace_client_config.txt, installed in "
         "share/karvel, here)";
}

namespace {

// A FIFO without a writer would block the open for ever, and a device might
// never end: only a plain file (or none) is looked into.
bool IsSpecialFile(const std::string &file) {
  std::error_code ignored;
  const auto status = std::filesystem::status(file, ignored);
  return std::filesystem::exists(status) &&
         !std::filesystem::is_regular_file(status);
}

} // namespace

Ice::PropertiesPtr ReadConfig(const std::string &file, std::string &error) {
  if (IsSpecialFile(file)) {
    error = "cannot read " + file + ": not a plain file";
    return nullptr;
  }
  auto properties = Ice::createProperties();
  try {
    properties->load(file);
  } catch (const Ice::FileException &ex) {
    error = "cannot read " + file + ": " + std::strerror(ex.error);
    return nullptr;
  } catch (const Ice::Exception &ex) {
    error = "cannot read " + file + ": " + Brief(ex);
    return nullptr;
  }
  return properties;
}

Ice::PropertiesPtr ReadClientConfig(std::string &error) {
  if (IsSpecialFile(ConfigFileName))
    return ReadConfig(ConfigFileName, error);
  if (!std::ifstream(ConfigFileName).good()) {
    error = NoConfigMessage();
    return nullptr;
  }
  Ice::PropertiesPtr properties = ReadConfig(ConfigFileName, error);
  if (properties && properties->getProperty(FactoryProxyKey).empty()) {
    error = std::string("no ") + FactoryProxyKey + " in " + ConfigFileName +
            " (it names the debugger's factory)";
    return nullptr;
  }
  return properties;
}

Reach Probe(const Ice::PropertiesPtr &properties, const std::string &key,
            std::string &reason) {
  const std::string proxyText = properties->getProperty(key);
  try {
    Ice::CommunicatorHolder holder = ProbeCommunicator(properties);
    auto proxy = holder->stringToProxy(proxyText);
    proxy->ice_ping();
    return Reach::Answers;
  } catch (const Ice::ConnectionRefusedException &) {
    reason = "nothing is listening";
    return Reach::NothingListening;
  } catch (const Ice::ObjectNotExistException &) {
    reason = "something answers there, but has no such object";
    return Reach::Failed;
  } catch (const Ice::Exception &ex) {
    reason = Brief(ex);
    return Reach::Failed;
  }
}

bool CanListen(const Ice::PropertiesPtr &properties, const std::string &key,
               std::string &reason) {
  const std::string endpoints = properties->getProperty(key);
  try {
    Ice::CommunicatorHolder holder = ProbeCommunicator(properties);
    auto adapter = holder->createObjectAdapterWithEndpoints("", endpoints);
    adapter->destroy();
    return true;
  } catch (const Ice::SocketException &ex) {
    reason = std::strerror(ex.error);
  } catch (const Ice::Exception &ex) {
    reason = Brief(ex);
  }
  return false;
}

std::string FactoryEndpoint(const Ice::PropertiesPtr &properties) {
  const std::string proxy = properties->getProperty(FactoryProxyKey);
  const std::size_t colon = proxy.find(':');
  return colon == std::string::npos ? proxy : proxy.substr(colon + 1);
}

std::string NoFactoryMessage(const Ice::PropertiesPtr &properties) {
  std::string reason;
  const Reach reach = Probe(properties, FactoryProxyKey, reason);
  const std::string where = FactoryEndpoint(properties);
  if (reach == Reach::NothingListening)
    return "cannot reach the debugger: nothing is listening at " + where +
           " (start karvel-sim or the debugger, or correct " + FactoryProxyKey +
           " in " + ConfigFileName + ")";
  if (reach == Reach::Failed)
    return "cannot reach the debugger at " + where + ": " + reason;
  return "cannot reach the debugger's factory through the library, "
         "although " +
         where + " answers (see the log in Logs/)";
}

std::string UnknownLabelMessage(const Ice::PropertiesPtr &properties,
                                const std::string &label) {
  return "no CPU labelled '" + label + "' at " + FactoryEndpoint(properties) +
         " (labels are case-sensitive; give a published one with --cpu)";
}

std::uint64_t MessageSizeMax(const Ice::PropertiesPtr &properties) {
  const int kib =
      properties->getPropertyAsIntWithDefault("Ice.MessageSizeMax", 1024);
  return kib < 1 ? 0 : static_cast<std::uint64_t>(kib) * 1024;
}

} // namespace KarvelTool
