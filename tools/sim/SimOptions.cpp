#include "SimOptions.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace KarvelSim {

namespace {

bool StartsWithHexPrefix(const std::string &text) {
  return text.size() > 2 && text[0] == '0' &&
         (text[1] == 'x' || text[1] == 'X');
}

// Decimal within int, or 0x-hex up to 32 bits (wrapping into int, so that
// any bit pattern of a packed id can be written).
bool ParseNumber(const std::string &text, int &value) {
  if (text.empty())
    return false;
  const bool hex = StartsWithHexPrefix(text);
  const std::string digits = hex ? text.substr(2) : text;
  const char first = digits[0];
  const bool signedDecimal = !hex && (first == '-' || first == '+');
  if (hex && (first == '-' || first == '+'))
    return false;
  if (signedDecimal && digits.size() == 1)
    return false;
  for (std::size_t i = signedDecimal ? 1 : 0; i < digits.size(); ++i) {
    const char c = digits[i];
    const bool ok = hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                        : (c >= '0' && c <= '9');
    if (!ok)
      return false;
  }
  errno = 0;
  if (hex) {
    const unsigned long long parsed =
        std::strtoull(digits.c_str(), nullptr, 16);
    if (errno != 0 || parsed > std::numeric_limits<std::uint32_t>::max())
      return false;
    value = static_cast<int>(static_cast<std::uint32_t>(parsed));
    return true;
  }
  const long long parsed = std::strtoll(digits.c_str(), nullptr, 10);
  if (errno != 0 || parsed < std::numeric_limits<int>::min() ||
      parsed > std::numeric_limits<int>::max())
    return false;
  value = static_cast<int>(parsed);
  return true;
}

bool ParseFlag(const std::string &text, bool &flag) {
  int value = 0;
  if (!ParseNumber(text, value) || (value != 0 && value != 1))
    return false;
  flag = value == 1;
  return true;
}

// Every part, empty ones included, so that stray commas are caught.
std::vector<std::string> SplitOn(const std::string &text, char separator) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find(separator, begin);
    parts.push_back(text.substr(begin, end - begin));
    if (end == std::string::npos)
      return parts;
    begin = end + 1;
  }
}

using Setter = bool (*)(const std::string &value, CpuDescription &description);

struct Key {
  const char *name;
  Setter set;
};

const Key keys[] = {
    {"label",
     [](const std::string &value, CpuDescription &description) {
       description.label = value;
       return true;
     }},
    {"id",
     [](const std::string &value, CpuDescription &description) {
       return ParseNumber(value, description.cpuId);
     }},
    {"procid",
     [](const std::string &value, CpuDescription &description) {
       return ParseNumber(value, description.processorId);
     }},
    {"proctype",
     [](const std::string &value, CpuDescription &description) {
       return ParseNumber(value, description.processorType);
     }},
    {"type",
     [](const std::string &value, CpuDescription &description) {
       return ParseNumber(value, description.targetType);
     }},
    {"rev",
     [](const std::string &value, CpuDescription &description) {
       return ParseNumber(value, description.siliconRevision);
     }},
    {"sim",
     [](const std::string &value, CpuDescription &description) {
       return ParseFlag(value, description.simulator);
     }},
    {"nocpuinfo",
     [](const std::string &value, CpuDescription &description) {
       return ParseFlag(value, description.noCpuInfo);
     }},
    {"hang",
     [](const std::string &value, CpuDescription &description) {
       return ParseFlag(value, description.hang);
     }},
};

const Key *FindKey(const std::string &name) {
  for (const Key &key : keys)
    if (name == key.name)
      return &key;
  return nullptr;
}

} // namespace

bool ParseCpuDescription(const std::string &text, int position,
                         CpuDescription &description, std::string &error) {
  description = CpuDescription();
  description.cpuId = position;
  bool sawLabel = false;
  // The target type follows the processor type unless given on its own.
  bool sawType = false;
  for (const std::string &pair : SplitOn(text, ',')) {
    const std::size_t equals = pair.find('=');
    if (equals == std::string::npos) {
      error = "expected key=value, got \"" + pair + "\" in \"" + text + "\"";
      return false;
    }
    const std::string key = pair.substr(0, equals);
    const std::string value = pair.substr(equals + 1);
    const Key *known = FindKey(key);
    if (!known) {
      error = "unknown key \"" + key + "\" in \"" + text + "\"";
      return false;
    }
    sawLabel = sawLabel || key == "label";
    sawType = sawType || key == "type";
    if (!known->set(value, description)) {
      error = "bad value \"" + value + "\" for " + key + " in \"" + text + "\"";
      return false;
    }
  }
  if (!sawLabel) {
    error = "missing label in \"" + text + "\"";
    return false;
  }
  if (!sawType)
    description.targetType = description.processorType;
  return true;
}

bool ParseCommandLine(const std::vector<std::string> &arguments,
                      Options &options, std::string &error) {
  options = Options();
  for (const std::string &argument : arguments)
    if (argument == "--help" || argument == "-h") {
      options.help = true;
      return true;
    }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string &argument = arguments[i];
    if (argument == "--no-events") {
      options.events = false;
      continue;
    }
    if (argument != "--cpu") {
      error = "unknown option \"" + argument + "\"";
      return false;
    }
    if (i + 1 == arguments.size()) {
      error = "--cpu needs a CPU description";
      return false;
    }
    CpuDescription description;
    const int position = static_cast<int>(options.cpus.size()) + 1;
    if (!ParseCpuDescription(arguments[++i], position, description, error))
      return false;
    options.cpus.push_back(description);
  }
  if (options.cpus.empty()) {
    std::string ignored;
    options.cpus.resize(2);
    ParseCpuDescription("label=CPU_1,id=1", 1, options.cpus[0], ignored);
    ParseCpuDescription("label=CPU_2,id=2", 2, options.cpus[1], ignored);
  }
  return true;
}

std::string Usage() {
  return "usage: karvel-sim [--cpu KEYS]... [--no-events] [--help]\n"
         "\n"
         "Publishes simulated target CPUs through libKarvel, as a debugger\n"
         "would, and serves them until SIGINT or SIGTERM. Reads\n"
         "trace_client_config.txt from the current directory and writes\n"
         "Logs/ there.\n"
         "\n"
         "Options:\n"
         "  --cpu KEYS    add one CPU; repeat for more. Without any --cpu two\n"
         "                CPUs are published: label=CPU_1,id=1 and\n"
         "                label=CPU_2,id=2.\n"
         "  --no-events   do not ask the library for event receivers.\n"
         "  --help        print this text and exit.\n"
         "\n"
         "KEYS is a comma-separated list of key=value pairs. Numbers are\n"
         "decimal or 0x-hex.\n"
         "  label=TEXT    label of the CPU (required).\n"
         "  id=N          cpu id to publish under (default: its position,\n"
         "                1, 2, ...).\n"
         "  procid=N      packed processor id (default 0x21C80).\n"
         "  proctype=N    processor type of the CPU info (default 8716).\n"
         "  type=N        target type GetType answers, which also sets the\n"
         "                memory unit size (default: proctype).\n"
         "  rev=N         silicon revision (default 1).\n"
         "  sim=0|1       what IsSimulator answers (default 1).\n"
         "  nocpuinfo=0|1 1: GetCpuInfo hands out no CPU info (default 0).\n"
         "  hang=0|1      1: TargetPause never returns (default 0).\n"
         "\n"
         "Exit status: 0 after a signal, 2 for a bad command line, 3 when a\n"
         "CPU cannot be published.\n";
}

} // namespace KarvelSim
