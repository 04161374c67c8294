// SPDX-License-Identifier: MIT
#include "common/ToolConfig.h"

#include <Karvel/MessageSize.h>
#include <Karvel/Names.h>

#include "common/ConfigPaths.h"
#include "common/GridCheck.h"
#include "common/Suggestions.h"
#include "common/ToolApp.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace KarvelTool {
namespace Names = Karvel::Names;
namespace {

namespace fs = std::filesystem;

// Where this process's configuration comes from; set once, before the
// library is first used.
struct ConfigSource {
  std::string directory; // private directory; empty: the current one
  // Display text rather than a path: after --connect it reads "FILE and --connect", and
  // ConfigFile() cuts that ending off again.
  std::string name = Names::ConfigFileName;
  std::string logs; // the Logs/ the private one leads to
};

// A function-local static, so it exists from its first use whatever the order of static
// initialisation. Nothing locks it: UseConnectionOptions() and UseChosenFactory() must have
// finished before other threads read it.
ConfigSource &Source() {
  static ConfigSource source;
  return source;
}

// One LibraryDirectory owner at a time. Never destroyed: an adapter freed by
// a static object's destructor at exit still takes its turn.
std::recursive_mutex &ExportTurn() {
  // Recursive because LibraryDirectory instances nest on one thread; a plain mutex would deadlock
  // at the inner one.
  static auto *turn = new std::recursive_mutex;
  return *turn;
}

// May run more than once: UseChosenFactory() calls it directly, and each private directory
// registers it again for exit. Removing a path that is already gone is no error, and remove_all()
// deletes the Logs link itself without following it, so the real logs stay.
void RemovePrivateDirectory() {
  std::error_code ignored;
  if (!Source().directory.empty())
    fs::remove_all(Source().directory, ignored);
}

// BrokerEndpoints leaves the switch for the last return, which gives every path a value. With no
// default label, a compiler can still warn about an enumerator that is added and not handled.
const char *KeyOf(ConnectKey key) {
  switch (key) {
  case ConnectKey::FactoryProxy:
    return Names::FactoryProxyKey;
  case ConnectKey::FactoryEndpoints:
    return Names::FactoryEndpointsKey;
  case ConnectKey::BrokerEndpoints:
    break;
  }
  return Names::EventsEndpointsKey;
}

std::string ValueOf(ConnectKey key, const std::string &endpoint) {
  if (key == ConnectKey::FactoryProxy)
    return std::string(Names::FactoryName) + ":" + endpoint;
  return endpoint;
}

// False for empty text, so "host:" does not pass as HOST:PORT. The size of the number is not
// looked at: "99999" passes.
bool AllDigits(const std::string &text) {
  return !text.empty() &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

// Whether Ice reads `text` as a proxy, with the transports (IceSSL, say)
// that `source` loads; the reason when not. A communicator that cannot be
// made says nothing about the text: the library will meet that itself.
std::string ParseError(const std::string &text,
                       const Ice::PropertiesPtr &source) {
  // Declared outside both try blocks to keep two failures apart: one in making the communicator
  // returns an empty string, one in parsing the text returns its reason.
  std::unique_ptr<Ice::CommunicatorHolder> holder;
  try {
    Ice::InitializationData init;
    // A clone, so the setting on the next line does not reach the caller's properties.
    init.properties = source ? source->clone() : Ice::createProperties();
    init.properties->setProperty("Ice.Warn.UnknownProperties", "0");
    holder = std::make_unique<Ice::CommunicatorHolder>(init);
  } catch (const Ice::Exception &) {
    return std::string();
  }
  try {
    (*holder)->stringToProxy(text);
    return std::string();
  } catch (const Ice::EndpointParseException &ex) {
    // The three parse exceptions carry their explanation in `str`. Their handlers must stand
    // before the one for Ice::Exception, their base, which would otherwise take them all.
    return ex.str;
  } catch (const Ice::ProxyParseException &ex) {
    return ex.str;
  } catch (const Ice::IdentityParseException &ex) {
    return ex.str;
  } catch (const Ice::Exception &ex) {
    return Brief(ex);
  }
}

// A FIFO without a writer would block the open for ever, and a device might
// never end: only a plain file (or none) is looked into.
bool IsSpecialFile(const std::string &file) {
  // The error_code overload does not throw. A missing file has a status that does not exist, so
  // the answer is false and the caller's own open reports it. Links are followed: a link to a
  // plain file counts as plain, while a directory counts as special.
  std::error_code ignored;
  const auto status = std::filesystem::status(file, ignored);
  return std::filesystem::exists(status) &&
         !std::filesystem::is_regular_file(status);
}

// False leaves the reason in errno, which UseConnectionOptions() puts into its message, so nothing
// should come between the two. An empty file is a success with empty text.
bool ReadWhole(const std::string &file, std::string &text) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return false;
  text.assign(std::istreambuf_iterator<char>(in),
              std::istreambuf_iterator<char>());
  return !in.bad();
}

// The private directory with `text` as its trace_client_config.txt, and a
// Logs/ that leads to the current directory's.
Diagnosis WritePrivateDirectory(const std::string &text) {
  // A TMPDIR that is set but empty counts as unset.
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/karvel-config-XXXXXX";
  // mkdtemp() writes the name it chose over the X's, so it needs the string's own buffer, and
  // `pattern` is the real path afterwards. On failure the message keeps what precedes the last
  // '/': "/tmp/karvel-config-XXXXXX" gives "/tmp".
  if (!::mkdtemp(&pattern[0]))
    return Diagnosis{ExitConfiguration,
                     "cannot make a directory for the configuration in " +
                         pattern.substr(0, pattern.rfind('/')) + ": " +
                         std::strerror(errno)};
  // Recorded before anything is written, so that the exit handler also removes a directory whose
  // configuration could not be completed.
  Source().directory = pattern;
  // Source() was constructed before this registration, so at exit the handler runs before that
  // static is destroyed. quick_exit() does not run atexit() handlers, hence the second
  // registration.
  std::atexit(RemovePrivateDirectory);
  std::at_quick_exit(RemovePrivateDirectory);
  std::ofstream out(pattern + "/" + Names::ConfigFileName, std::ios::binary);
  out << text;
  // Closed before the stream is tested: a full disk may show only when the buffer is flushed.
  out.close();
  if (!out)
    return Diagnosis{ExitConfiguration,
                     "cannot write the configuration into " + pattern};
  // Made when the library is first entered: a tool that never calls it
  // leaves no Logs/ behind.
  std::error_code ignored;
  // The target has to be absolute, since a relative one would be resolved from the private
  // directory. The link may point at nothing until LibraryDirectory creates the target.
  Source().logs = (fs::current_path(ignored) / "Logs").string();
  fs::create_directory_symlink(Source().logs, fs::path(pattern) / "Logs",
                               ignored);
  return Diagnosis();
}

// Dividing by 1000.0 keeps fractions: 5000 gives "5 s" and 1500 gives "1.5 s".
std::string Seconds(int milliseconds) {
  std::ostringstream text;
  text << milliseconds / 1000.0 << " s";
  return text.str();
}

// The cause every answer that is not Ice's comes to.
std::string NotIce(const std::string &what) {
  return what + ": something that does not speak Ice holds the port";
}

// Whether the proxy of property `key` reaches its object over TLS.
bool NamesTls(const Ice::PropertiesPtr &properties, const std::string &key) {
  // A test of the text alone: "factory:ssl -h lab1 -p 10000" matches through its ":ssl ", while an
  // indirect proxy, which lists no endpoints, does not. One ssl endpoint among several is enough.
  const std::string proxy = properties->getProperty(key);
  return proxy.find(":ssl ") != std::string::npos ||
         proxy.find(": ssl ") != std::string::npos;
}

// How a TLS server's refusal reaches the client: the connection ends, or
// what comes instead of the handshake's answer is no Ice message.
bool RefusedHandshake(const Ice::Exception &ex) {
  // The casts also match derived types, so many plain network failures pass. The answer means a
  // refused handshake only together with NamesTls(), which is how Classify() uses it.
  return dynamic_cast<const Ice::ConnectionLostException *>(&ex) ||
         dynamic_cast<const Ice::ProtocolException *>(&ex) ||
         dynamic_cast<const Ice::SocketException *>(&ex);
}

} // namespace

// Cuts in up to three steps: the source location, the line with the type name, then whatever
// follows the first remaining line. "Network.cpp:2411: ::Ice::SomeException:\nconnect failed" ends
// as "connect failed".
std::string Brief(const Ice::Exception &ex) {
  // Ice writes "FILE:LINE: ::Ice::TypeName:\nwhat happened".
  std::string text = ex.what();
  const std::size_t colon = text.find(": ");
  if (colon != std::string::npos && colon > 0) {
    // The text between the last two colons must be a number, here "2411", before anything is cut.
    // A message that merely contains ": " keeps its beginning.
    const std::size_t digits = text.rfind(':', colon - 1);
    if (digits != std::string::npos &&
        AllDigits(text.substr(digits + 1, colon - digits - 1)))
      text = text.substr(colon + 2);
  }
  // Looked up only after the cut above, which shifts every position. A type name with no second
  // line is kept, so that something is left to show.
  const std::size_t lineEnd = text.find('\n');
  if (text.compare(0, 2, "::") == 0 && lineEnd != std::string::npos)
    text = text.substr(lineEnd + 1);
  return text.substr(0, text.find('\n'));
}

std::string EndpointText(const std::string &endpoint) {
  // The text ends up as a value in a property file, where '#' starts a comment, '\' escapes, and a
  // line break would end the value and begin another setting.
  if (endpoint.empty() ||
      endpoint.find_first_of("#\\\r\n") != std::string::npos)
    return std::string();
  // The last colon separates the port, so an IPv6 host without brackets works too: "::1:10000"
  // gives host "::1" and port "10000".
  const std::size_t colon = endpoint.rfind(':');
  // A space marks full endpoint text, which is returned as it stands even if it ends in a colon
  // and digits.
  if (endpoint.find(' ') == std::string::npos && colon != std::string::npos &&
      AllDigits(endpoint.substr(colon + 1))) {
    std::string host = endpoint.substr(0, colon);
    // "[::1]:10000" names an IPv6 host.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    return "tcp -h " + (host.empty() ? std::string("127.0.0.1") : host) +
           " -p " + endpoint.substr(colon + 1);
  }
  return endpoint;
}

void AddConnectionOptions(CLI::App &app, ConnectionOptions &options,
                          ConnectKey key) {
  // CLI11 keeps references to the fields and fills them while parsing, so `options` must outlive
  // the parse.
  app.add_option("--config", options.configFile,
                 "Ice property file to use instead of trace_client_config.txt "
                 "in the current directory")
      ->type_name("FILE");
  const char *what =
      key == ConnectKey::FactoryProxy       ? "the debugger's factory to reach"
      : key == ConnectKey::FactoryEndpoints ? "where the factory listens"
                                            : "where the event broker listens";
  app.add_option("--connect", options.endpoint,
                 std::string(what) + ", HOST:PORT or Ice endpoint text (sets " +
                     KeyOf(key) + ", over the file's)")
      ->type_name("ENDPOINT");
  // The other two keys say where a tool listens, so it has no debugger to choose.
  if (key != ConnectKey::FactoryProxy)
    return;
  app.add_option("--debugger", options.debugger,
                 "in an IceGrid lab, the debugger registered under this "
                 "adapter id (sets TargetAdapterFactory.Proxy, over the "
                 "file's)")
      ->type_name("ID");
}

// Builds the new file as text: the original first, then absolute paths, --connect, the chosen
// factory and the timeout. Ice lets a later setting of a key replace an earlier one, so this order
// is the precedence. `options.debugger` is not read here; a debugger chosen that way has to arrive
// as `factoryProxy`.
Diagnosis UseConnectionOptions(const ConnectionOptions &options,
                               ConnectKey key) {
  if (options.configFile.empty() && options.endpoint.empty() &&
      options.factoryProxy.empty())
    return Diagnosis();
  std::string text;
  std::string &name = Source().name;
  const std::string source =
      options.configFile.empty() ? Names::ConfigFileName : options.configFile;
  // Tested before either ReadWhole() below, because opening a FIFO would already block.
  if (IsSpecialFile(source))
    return Diagnosis{ExitConfiguration,
                     "cannot read " + source + ": not a plain file"};
  if (!options.configFile.empty()) {
    if (!ReadWhole(options.configFile, text))
      return Diagnosis{ExitConfiguration, "cannot read " + options.configFile +
                                              ": " + std::strerror(errno)};
    name = options.configFile;
  } else if (!ReadWhole(Names::ConfigFileName, text)) {
    // --connect alone needs no file: the endpoint is the one setting a tool
    // cannot do without.
    text.clear();
  }
  // The reason is not passed on. If Ice cannot load the file, the null result means that no paths
  // are added, the endpoint is checked with default properties and the default timeout is
  // appended; the text itself is still copied.
  std::string unreadable;
  const Ice::PropertiesPtr sourceProperties =
      text.empty() ? nullptr : ReadConfig(source, unreadable);
  // The copy is read elsewhere: paths relative to the file lead beside it.
  if (sourceProperties) {
    const std::string lines = AbsolutePathLines(
        sourceProperties, fs::absolute(source).parent_path().string());
    if (!lines.empty())
      text +=
          "\n# " + source + "'s relative paths, from its directory\n" + lines;
  }
  if (!options.endpoint.empty()) {
    const std::string endpoint = EndpointText(options.endpoint);
    // A server's endpoints ("-h *", say) are not a proxy's: listening
    // tells of their faults.
    const std::string error =
        endpoint.empty() ? std::string("empty, or holding '#', '\\' or a "
                                       "line break")
        : key == ConnectKey::FactoryProxy
            ? ParseError("x:" + endpoint, sourceProperties)
            : std::string();
    if (!error.empty())
      return Diagnosis{ExitUsage, "--connect " + JsonString(options.endpoint) +
                                      " is no endpoint (" + error +
                                      "); give HOST:PORT or Ice endpoint "
                                      "text such as tcp -h 127.0.0.1 -p "
                                      "10000"};
    // The leading line break matters: a file whose last line is not terminated would otherwise
    // swallow the comment and leave its last value changed.
    text += std::string("\n# --connect\n") + KeyOf(key) + "=" +
            ValueOf(key, endpoint) + "\n";
    // ConfigFile() searches for exactly this ending, so the two strings must change together.
    name += " and --connect";
  }
  // Written after --connect, so the chosen debugger wins when both are given. It is already a
  // whole proxy and so does not go through ValueOf().
  if (!options.factoryProxy.empty())
    text += std::string("\n# the debugger chosen in the IceGrid registry\n") +
            Names::FactoryProxyKey + "=" + options.factoryProxy + "\n";
  // The library's proxies set no timeout: without this bound, a port that
  // accepts TCP but does not speak Ice would hold the tool for ever.
  if (!sourceProperties ||
      sourceProperties->getProperty("Ice.Override.ConnectTimeout").empty())
    text += "\n# no connect timeout given: the sample's\n"
            "Ice.Override.ConnectTimeout=" +
            std::to_string(DefaultConnectTimeoutMs) + "\n";
  return WritePrivateDirectory(text);
}

// Starts again from the original options instead of editing the first private copy. A relative
// --config path is read a second time here, so the current directory must be the one it was given
// for, with no LibraryDirectory alive.
Diagnosis UseChosenFactory(const ConnectionOptions &options,
                           const std::string &factoryProxy) {
  // Must precede the reset, which forgets the directory to remove. The reset in turn keeps the
  // name right: with --connect alone, the old name would get " and --connect" twice.
  RemovePrivateDirectory();
  Source() = ConfigSource();
  ConnectionOptions chosen = options;
  chosen.factoryProxy = factoryProxy;
  return UseConnectionOptions(chosen, ConnectKey::FactoryProxy);
}

// Without a private directory the path is relative, so it follows the current directory at the
// time of each use.
std::string ConfigPath() {
  const std::string &directory = Source().directory;
  return directory.empty() ? Names::ConfigFileName
                           : directory + "/" + Names::ConfigFileName;
}

std::string ConfigName() { return Source().name; }

std::string ConfigFile() {
  const std::string &name = Source().name;
  // Searched from the end, so only the ending that was added goes: "lab.cfg and --connect" gives
  // "lab.cfg".
  const std::size_t connect = name.rfind(" and --connect");
  const std::string file =
      connect == std::string::npos ? name : name.substr(0, connect);
  std::error_code ignored;
  // With --connect alone and no default file here, there is no file to name, so the text fits a
  // sentence such as "set it in a --config FILE".
  if (file == Names::ConfigFileName && !Source().directory.empty() &&
      !fs::is_regular_file(file, ignored))
    return "a --config FILE";
  return file;
}

LibraryDirectory::LibraryDirectory() {
  // Taken before anything else, since the current directory belongs to the whole process. The
  // early return below keeps the lock as well; the destructor releases it in every case.
  ExportTurn().lock();
  const ConfigSource &source = Source();
  if (source.directory.empty())
    return;
  std::error_code ignored;
  // The path is absolute, so this also works in a nested instance, when the current directory is
  // already the private one. An existing directory is left as it is.
  fs::create_directory(source.logs, ignored);
  char buffer[4096];
  if (::getcwd(buffer, sizeof buffer) &&
      ::chdir(source.directory.c_str()) == 0) {
    // Recorded only once the change has succeeded, so the destructor never goes back from a move
    // that did not happen. A nested instance records the private directory and returns to it; the
    // outermost one returns to the original.
    previous = buffer;
    moved = true;
  }
}

LibraryDirectory::~LibraryDirectory() {
  // Goes back before the unlock. In the other order, a waiting thread could record the private
  // directory as its previous one and stay there. The odd (void)! quiets the warning about an
  // unused result.
  if (moved)
    (void)!::chdir(previous.c_str());
  ExportTurn().unlock();
}

std::string SamplePath() {
  std::error_code failed;
  // On Linux this link names the running executable, so the sample is found however the tool was
  // started. If it cannot be read, the build tree's path is tried.
  const fs::path tool = fs::read_symlink("/proc/self/exe", failed);
  if (!failed) {
    // Installed: the sample lies where the install put it beside the tool,
    // wherever the prefix went.
    const fs::path installed =
        (tool.parent_path() / KARVEL_SAMPLE_FROM_BINDIR / Names::ConfigFileName)
            .lexically_normal();
    if (fs::is_regular_file(installed, failed))
      return installed.string();
  }
  // Run from its build tree: the source tree's.
  const fs::path source =
      fs::path(KARVEL_SOURCE_SAMPLE_DIR) / Names::ConfigFileName;
  if (fs::is_regular_file(source, failed))
    return source.string();
  return std::string();
}

std::string NoConfigMessage(const std::string &file) {
  std::error_code ignored;
  const std::string directory = std::filesystem::current_path(ignored).string();
  const std::string sample = SamplePath();
  return "no " + file + " in " + directory + " (copy the sample " +
         (sample.empty() ? std::string("trace_client_config.txt") : sample) +
         " here, or give --config FILE or --connect HOST:PORT)";
}

namespace {} // namespace

Ice::PropertiesPtr ReadConfig(const std::string &file, std::string &error) {
  // Must come before load(), which would open the file and could block.
  if (IsSpecialFile(file)) {
    error = "cannot read " + file + ": not a plain file";
    return nullptr;
  }
  auto properties = Ice::createProperties();
  try {
    // FileException carries an errno value and needs its own handler ahead of its base class,
    // whose handler has only Ice's text to give.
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

// Three cases in a fixed order: a special file gets ReadConfig()'s message without being opened, a
// file that does not open gets the advice on where to copy the sample from, and the rest is
// loaded.
Ice::PropertiesPtr ReadToolConfig(std::string &error) {
  if (IsSpecialFile(ConfigPath()))
    return ReadConfig(ConfigPath(), error);
  if (!std::ifstream(ConfigPath()).good()) {
    error = NoConfigMessage();
    return nullptr;
  }
  return ReadConfig(ConfigPath(), error);
}

Ice::PropertiesPtr ReadClientConfig(std::string &error) {
  Ice::PropertiesPtr properties = ReadToolConfig(error);
  if (!properties)
    return nullptr;
  // Caught separately because Ice turns an empty string into a null proxy without an error.
  // ProxyError() would accept it, and a later ping would have no object to call.
  if (properties->getProperty(Names::FactoryProxyKey).empty()) {
    error = std::string("no ") + Names::FactoryProxyKey + " in " +
            ConfigName() + " (it names the debugger's factory)";
    return nullptr;
  }
  // Empty on success, so `error` is both the verdict and the message, and whatever it held before
  // is overwritten.
  error = ProxyError(properties, Names::FactoryProxyKey);
  return error.empty() ? properties : nullptr;
}

std::string ProxyError(const Ice::PropertiesPtr &properties,
                       const std::string &key) {
  const std::string reason =
      ParseError(properties->getProperty(key), properties);
  if (reason.empty())
    return reason;
  return key + " in " + ConfigName() + " is no proxy: " + reason;
}

// Takes null properties. Ice returns 0 for a key that is not set, so unset, 0 and -1 all give
// 5000, while 2000 stays 2000. No setting can make a tool's own attempts unbounded.
int ConnectBoundMs(const Ice::PropertiesPtr &properties) {
  const int configured =
      properties ? properties->getPropertyAsInt("Ice.Override.ConnectTimeout")
                 : 0;
  return configured > 0 ? configured : DefaultConnectTimeoutMs;
}

// Unlike ConnectBoundMs(), this needs a `source` that is not null. It works on a clone, so the
// caller's settings stay as they were, and the returned holder destroys the communicator when it
// goes out of scope.
Ice::CommunicatorHolder BoundedCommunicator(const Ice::PropertiesPtr &source) {
  const int bound = ConnectBoundMs(source);
  Ice::InitializationData init;
  init.properties = source->clone();
  // The peers speak encoding 1.0, as the library's own communicators do.
  if (init.properties->getProperty("Ice.Default.EncodingVersion").empty())
    init.properties->setProperty("Ice.Default.EncodingVersion", "1.0");
  // -1 turns Ice's retries off; with them, one question could take several times the bound.
  init.properties->setProperty("Ice.RetryIntervals", "-1");
  init.properties->setProperty("Ice.Override.ConnectTimeout",
                               std::to_string(bound));
  // One second longer than the connect bound, 6000 against 5000 by default, so a peer that never
  // completes the connection runs into the connect timeout first. Classify() relies on this to
  // tell a port without Ice from an Ice server that does not reply.
  init.properties->setProperty("Ice.Default.InvocationTimeout",
                               std::to_string(bound + 1000));
  init.properties->setProperty("Ice.Warn.Connections", "0");
  init.properties->setProperty("Ice.Trace.Network", "0");
  init.properties->setProperty("Ice.Trace.Protocol", "0");
  return Ice::CommunicatorHolder(init);
}

Reach Classify(const Ice::PropertiesPtr &properties, const std::string &key,
               std::string &reason) {
  const int bound = ConnectBoundMs(properties);
  try {
    // Rethrows the exception the caller is handling, to sort it by type in one place. Outside a
    // catch block this would end the process. Derived types must stay above their bases:
    // ConnectionRefusedException and ConnectionLostException are SocketExceptions, and
    // BadMagicException is a ProtocolException.
    throw;
  } catch (const Ice::ConnectionRefusedException &) {
    reason = "nothing is listening";
    // The one case with its own result, which FactoryDiagnosis() uses to decide whether to watch
    // the port. The others lead to Failed and differ only in their reason.
    return Reach::NothingListening;
  } catch (const Ice::ConnectTimeoutException &) {
    reason =
        NotIce("no Ice answer within " + Seconds(bound) + " of connecting");
  } catch (const Ice::BadMagicException &ex) {
    // Ice reads its 14-byte header first: a banner long enough ends there.
    const std::string sent(ex.badMagic.begin(), ex.badMagic.end());
    // The bytes come from a stranger, so they pass through Printable() before they reach the
    // terminal. An SSH server, whose banner starts "SSH-2.0", shows up as "SSH-".
    reason = NotIce("it sent \"" + Printable(sent) +
                    "...\" where Ice sends \"IceP\"");
  } catch (const Ice::ProtocolException &ex) {
    // A TLS handshake the debugger refused reads as a protocol fault.
    reason =
        NamesTls(properties, key) && RefusedHandshake(ex)
            ? "the debugger refused the TLS handshake (" + Brief(ex) +
                  "): check that IceSSL.CertFile and IceSSL.KeyFile in " +
                  ConfigName() +
                  " name this tool's certificate and key, signed by a CA "
                  "in the debugger's IceSSL.CAs"
            : "what holds the port speaks no Ice this tool knows: " + Brief(ex);
  } catch (const Ice::ConnectionLostException &ex) {
    // Over TLS a closed connection is read as a refused handshake, so this returns before the
    // explanation below, which is meant for plain TCP.
    if (NamesTls(properties, key) && RefusedHandshake(ex)) {
      reason = "the debugger refused the TLS handshake (" + Brief(ex) +
               "): check that IceSSL.CertFile and IceSSL.KeyFile in " +
               ConfigName() +
               " name this tool's certificate and key, signed by a CA in the "
               "debugger's IceSSL.CAs";
      return Reach::Failed;
    }
    // A debugger out of file handles does the same as a port that is not
    // Ice's: it accepts and closes.
    reason = NotIce("it accepts connections and closes them before Ice's "
                    "first message") +
             ", or a debugger out of file handles (each tool holds one or "
             "two; raise its ulimit -n)";
  } catch (const Ice::InvocationTimeoutException &) {
    // Connected in time: Ice is there, its threads are not.
    reason = "no answer within " + Seconds(bound + 1000) +
             " (host calls that have not returned may hold every dispatch "
             "thread there)";
  } catch (const Ice::NotRegisteredException &ex) {
    reason = "no debugger registered the adapter id " + ex.id +
             " with the IceGrid registry (start that debugger, or correct "
             "the adapter id in " +
             ConfigName() + " or its TargetAdapterFactory.AdapterId)";
  } catch (const Ice::ObjectNotExistException &) {
    // The reply itself proves that an Ice server is there; only the identity in the proxy is
    // unknown to it.
    reason = "something answers there, but has no such object";
  } catch (const Ice::SecurityException &ex) {
    reason = "this tool refused the debugger's certificate in the TLS "
             "handshake (" +
             Brief(ex) + "): check that IceSSL.CAs in " + ConfigName() +
             " holds the CA that signed it, and that it names the address "
             "dialled (IceSSL.CheckCertName)";
  } catch (const Ice::Exception &ex) {
    // Takes what no handler above did. With an ssl endpoint, a remaining socket failure is put
    // down to the handshake; anything else is given in Ice's own words.
    reason = NamesTls(properties, key) && RefusedHandshake(ex)
                 ? "the debugger refused the TLS handshake (" + Brief(ex) +
                       "): check that IceSSL.CertFile and IceSSL.KeyFile in " +
                       ConfigName() +
                       " name this tool's certificate and key, signed by a CA "
                       "in the debugger's IceSSL.CAs"
                 : Brief(ex);
  }
  return Reach::Failed;
}

// Making the communicator is inside the try, so a bad setting is reported like a failed ping.
// Classify() has to be called from within the handler, as it rethrows the current exception.
// `reason` is left alone when the object answers.
Reach Probe(const Ice::PropertiesPtr &properties, const std::string &key,
            std::string &reason) {
  try {
    Ice::CommunicatorHolder holder = BoundedCommunicator(properties);
    holder->stringToProxy(properties->getProperty(key))->ice_ping();
    return Reach::Answers;
  } catch (const Ice::Exception &) {
    return Classify(properties, key, reason);
  }
}

bool CanListen(const Ice::PropertiesPtr &properties, const std::string &key,
               std::string &reason) {
  const std::string endpoints = properties->getProperty(key);
  try {
    Ice::CommunicatorHolder holder = BoundedCommunicator(properties);
    // Creating the adapter already binds the ports, which is the whole test. It is never
    // activated, so it serves no request, and destroying it frees the ports for the real server.
    auto adapter = holder->createObjectAdapterWithEndpoints("", endpoints);
    adapter->destroy();
    return true;
  } catch (const Ice::SocketException &ex) {
    // The handler for SocketException comes first for its errno value, which gives the system's
    // wording.
    reason = std::strerror(ex.error);
  } catch (const Ice::EndpointParseException &ex) {
    reason = ex.str;
  } catch (const Ice::Exception &ex) {
    reason = Brief(ex);
  }
  return false;
}

// Cuts at the first colon, since later ones separate further endpoints: "f:tcp -p 1:tcp -p 2"
// gives "tcp -p 1:tcp -p 2". An indirect proxy without a colon is returned whole.
std::string FactoryEndpoint(const Ice::PropertiesPtr &properties) {
  const std::string proxy = properties->getProperty(Names::FactoryProxyKey);
  const std::size_t colon = proxy.find(':');
  return colon == std::string::npos ? proxy : proxy.substr(colon + 1);
}

Diagnosis CheckFactory(const Ice::PropertiesPtr &properties) {
  // An indirect proxy is found through the registry first.
  const std::string grid = LocatorTrouble(properties);
  if (!grid.empty())
    return Diagnosis{ExitUnreachable, "cannot reach the debugger " +
                                          FactoryEndpoint(properties) + ": " +
                                          grid};
  std::string reason;
  const Reach reach = Probe(properties, Names::FactoryProxyKey, reason);
  return FactoryDiagnosis(properties, reach, reason);
}

namespace {

// Atomic because SetRefusalWatch() may be called on one thread while another is in
// FactoryDiagnosis().
std::atomic<bool> refusalWatch{true};

// A debugger out of file handles accepts a connection it cannot keep: Ice
// closes its listening socket then, and opens it again a second later. So
// between refusals a connection is accepted and closed at once, which a
// process that is not there never does. Watched for twice that second;
// what answers meanwhile counts as such.
Reach WatchRefusals(const Ice::PropertiesPtr &properties, bool &closes) {
  Ice::CommunicatorHolder holder = BoundedCommunicator(properties);
  const auto factory =
      holder->stringToProxy(properties->getProperty(Names::FactoryProxyKey));
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
  closes = false;
  // Checked only between attempts, about 20 of them when each is refused at once. An attempt begun
  // just before the end still runs to its own bound, 6 s by default.
  while (std::chrono::steady_clock::now() < end) {
    try {
      factory->ice_ping();
      return Reach::Answers;
    } catch (const Ice::ConnectionRefusedException &) {
    } catch (const Ice::ConnectionLostException &) {
      // The sign looked for: a connection was accepted and then dropped. `closes` carries this to
      // the caller, because Failed is also returned for failures that say nothing about file
      // handles.
      closes = true;
      return Reach::Failed;
    } catch (const Ice::ConnectFailedException &ex) {
      // Reset while the connection was being set up: closed as accepted.
      closes = ex.error == ECONNRESET;
      return Reach::Failed;
    } catch (const Ice::Exception &) {
      return Reach::Failed;
    }
    // Reached only after a refusal; the pause keeps the loop from spinning until the time is up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return Reach::NothingListening;
}

} // namespace

void SetRefusalWatch(bool on) { refusalWatch = on; }

// `reason` appears only in the message for Failed; the other outcomes have wording of their own.
Diagnosis FactoryDiagnosis(const Ice::PropertiesPtr &properties, Reach reach,
                           const std::string &reason) {
  const std::string where = FactoryEndpoint(properties);
  bool closes = false;
  // Answering now, it has come up meanwhile, or closed a connection.
  if (reach == Reach::NothingListening && refusalWatch &&
      WatchRefusals(properties, closes) == Reach::Answers)
    return Diagnosis();
  // Must come before the next test: the watch does not change `reach`, which is still
  // NothingListening here and would give the wrong advice.
  if (closes)
    return Diagnosis{
        ExitUnreachable,
        "cannot reach the debugger at " + where +
            ": it accepts connections and closes them at once, and between "
            "them nothing listens there: the debugger has run out of file "
            "handles (raise its limit, ulimit -n, on the debugger's side; "
            "each trace tool holds one or two there)"};
  if (reach == Reach::NothingListening)
    return Diagnosis{ExitUnreachable,
                     "cannot reach the debugger: nothing is listening at " +
                         where +
                         " (start karvel-sim or the debugger, or "
                         "correct " +
                         Names::FactoryProxyKey + " in " + ConfigName() + ")"};
  if (reach == Reach::Failed)
    return Diagnosis{ExitUnreachable,
                     "cannot reach the debugger at " + where + ": " + reason};
  return Diagnosis();
}

std::string NoFactoryMessage(const Ice::PropertiesPtr &properties) {
  // Asks again after the library has failed, so the answer describes the factory as it is now. If
  // it answers by this time, the message can only point to the library's log.
  const Diagnosis why = CheckFactory(properties);
  if (why)
    return why.message;
  return "cannot reach the debugger's factory through the library, "
         "although " +
         FactoryEndpoint(properties) + " answers (see the log in Logs/)";
}

std::string
UnknownLabelMessage(const Ice::PropertiesPtr &properties,
                    const std::string &label,
                    const std::optional<PublishedLabels> &published) {
  const std::string text = "no CPU labelled '" + Printable(label) + "' at " +
                           FactoryEndpoint(properties);
  // No list is not the same as an empty list: without one nothing can be said about the labels,
  // while an empty one leads to "it publishes no CPU" below.
  if (!published)
    return text + " (karvel list shows the published labels; give one with "
                  "--cpu)";
  // CPUs without a label are only counted, so they are neither suggested nor shown as empty names.
  std::vector<std::string> named;
  std::size_t unnamed = 0;
  for (const std::string &other : *published)
    if (other.empty())
      ++unnamed;
    else
      named.push_back(other);
  const std::vector<std::string> close = CloseNames(label, named, 2);
  if (!close.empty()) {
    std::vector<std::string> shown;
    for (const std::string &name : close)
      shown.push_back(Printable(name));
    // Only the first suggestion decides whether the hint about case is added.
    const bool caseOnly = SameButCase(close.front(), label);
    return text + "; " + DidYouMean(shown) +
           (caseOnly ? " (labels are case-sensitive)" : "");
  }
  std::string listed;
  // At most eight names are shown; with ten, the first eight are followed by ", ...".
  for (std::size_t i = 0; i < named.size() && i < 8; ++i)
    listed += (i == 0 ? "" : ", ") + Printable(named[i]);
  if (named.size() > 8)
    listed += ", ...";
  // A CPU whose host gave no CpuInfo has no label: no --cpu reaches it.
  const std::string withoutInfo =
      unnamed == 0 ? std::string()
                   : std::to_string(unnamed) +
                         " CPU(s) without CpuInfo, which no label reaches";
  if (listed.empty() && withoutInfo.empty())
    return text + ": it publishes no CPU";
  // At least one part is not empty here. Labels a and b with one unlabelled CPU give "it publishes
  // a, b, and 1 CPU(s) without CpuInfo, which no label reaches"; the ", and " is left out when
  // either part is missing.
  return text + "; it publishes " + listed +
         (listed.empty() || withoutInfo.empty() ? "" : ", and ") + withoutInfo;
}

// The default stands in only for a key that is not set. An explicit 0 is passed on as it is, so it
// can keep its meaning of no limit.
std::uint64_t MessageSizeMax(const Ice::PropertiesPtr &properties) {
  return Karvel::MessageSizeBytes(properties->getPropertyAsIntWithDefault(
      Karvel::MessageSizeMaxKey, Karvel::DefaultMessageSizeMaxKiB));
}

} // namespace KarvelTool
