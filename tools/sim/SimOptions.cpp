// SPDX-License-Identifier: MIT
#include "sim/SimOptions.h"

#include "common/Numbers.h"
#include "common/ToolApp.h"

#include <CLI/CLI.hpp>

namespace KarvelSim {

namespace {

bool ParseFlag(const std::string &text, bool &flag) {
  std::int64_t value = 0;
  if (KarvelTool::ParseNumber(text, 0, 1, value) !=
      KarvelTool::NumberStatus::Ok)
    return false;
  flag = value == 1;
  return true;
}

bool ParseValue(const std::string &text, int &value) {
  return KarvelTool::ParseWord(text, value) == KarvelTool::NumberStatus::Ok;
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
       return ParseValue(value, description.cpuId);
     }},
    {"procid",
     [](const std::string &value, CpuDescription &description) {
       return ParseValue(value, description.processorId);
     }},
    {"proctype",
     [](const std::string &value, CpuDescription &description) {
       return ParseValue(value, description.processorType);
     }},
    {"type",
     [](const std::string &value, CpuDescription &description) {
       return ParseValue(value, description.targetType);
     }},
    {"rev",
     [](const std::string &value, CpuDescription &description) {
       return ParseValue(value, description.siliconRevision);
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

std::string Amount(std::uint64_t bytes) {
  if (bytes >= (1ull << 30) && bytes % (1ull << 30) == 0)
    return std::to_string(bytes >> 30) + " GiB";
  if (bytes >= (1ull << 20) && bytes % (1ull << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string Footer(std::uint64_t cpuMemoryBytes) {
  return "Publishes simulated target CPUs through libKarvel, as a debugger\n"
         "would, and serves them until SIGINT or SIGTERM. Reads\n"
         "trace_client_config.txt from the current directory (or --config\n"
         "FILE) and writes Logs/ there. Its lines go to standard output.\n"
         "On a stop it withdraws the CPUs in order; if one whose host call\n"
         "has not returned holds that up for 5 s, it and those after it\n"
         "are left, named, and the simulator exits (at once on a second\n"
         "signal).\n"
         "A broker that starts later is asked again every 2 s.\n"
         "Without any --cpu two CPUs are published:\n"
         "label=CPU_1,id=1 and label=CPU_2,id=2.\n"
         "\n"
         "KEYS is a comma-separated list of key=value pairs. Numbers are\n"
         "decimal or 0x-hex, signed or unsigned 32-bit.\n"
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
         "Memory: every CPU has 65536 pages of 2^32 units each, all zero\n"
         "until written. A CPU holds at most " +
         Amount(cpuMemoryBytes) +
         " of written memory; a write\n"
         "beyond that fails. --image FILE@ADDR writes the raw units of FILE\n"
         "(as karvel dump writes them: units in address order, each\n"
         "little-endian) to page 0 of every CPU from ADDR.";
}

struct Parser {
  CLI::App app{"karvel-sim: a debugger stand-in with simulated CPUs.",
               "karvel-sim"};
  std::vector<std::string> cpuTexts;
  std::vector<std::string> imageTexts;
  bool noEvents = false;
  KarvelTool::ConnectionOptions connection;

  explicit Parser(std::uint64_t cpuMemoryBytes) {
    app.add_option("--cpu", cpuTexts,
                   "add one CPU (KEYS below); repeat for more")
        ->type_name("KEYS")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--image", imageTexts,
                   "preload FILE into memory from ADDR; repeat for more")
        ->type_name("FILE@ADDR")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--no-events", noEvents,
                 "do not ask the library for event receivers");
    KarvelTool::AddConnectionOptions(app, connection,
                                     KarvelTool::ConnectKey::FactoryEndpoints);
    KarvelTool::Configure(app, Footer(cpuMemoryBytes));
  }
};

} // namespace

bool ParseCpuDescription(const std::string &text, int position,
                         CpuDescription &description, std::string &error) {
  description = CpuDescription();
  description.cpuId = position;
  bool sawLabel = false;
  // The target type follows the processor type unless given on its own.
  bool sawType = false;
  for (const std::string &pair : KarvelTool::Split(text, ',')) {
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
      error = "bad value \"" + value + "\" for " + key + " in \"" + text +
              "\" (" +
              (key == "sim" || key == "nocpuinfo" || key == "hang"
                   ? std::string("0 or 1")
                   : std::string("a 32-bit number, decimal or 0x-hex")) +
              ")";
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

bool ParseImage(const std::string &text, Image &image, std::string &error) {
  const std::size_t at = text.rfind('@');
  if (at == std::string::npos || at == 0) {
    error = "--image wants FILE@ADDR, got \"" + text + "\"";
    return false;
  }
  image.file = text.substr(0, at);
  const std::string address = text.substr(at + 1);
  const KarvelTool::NumberStatus status =
      KarvelTool::ParseWord(address, image.address);
  if (status != KarvelTool::NumberStatus::Ok) {
    error = "--image " + text + ": address " +
            KarvelTool::NumberError(status, address, INT32_MIN, UINT32_MAX);
    return false;
  }
  return true;
}

bool ParseCommandLine(const std::vector<std::string> &arguments,
                      std::uint64_t cpuMemoryBytes, Options &options,
                      std::string &error) {
  options = Options();
  Parser parser(cpuMemoryBytes);
  const KarvelTool::ParseOutcome outcome =
      KarvelTool::Parse(parser.app, arguments);
  if (outcome.kind == KarvelTool::ParseOutcome::Printed) {
    options.help = true;
    options.printText = outcome.text;
    return true;
  }
  if (outcome.kind == KarvelTool::ParseOutcome::Error) {
    error = outcome.text;
    return false;
  }
  options.events = !parser.noEvents;
  options.connection = parser.connection;
  for (const std::string &text : parser.cpuTexts) {
    CpuDescription description;
    const int position = static_cast<int>(options.cpus.size()) + 1;
    if (!ParseCpuDescription(text, position, description, error))
      return false;
    options.cpus.push_back(description);
  }
  for (const std::string &text : parser.imageTexts) {
    Image image;
    if (!ParseImage(text, image, error))
      return false;
    options.images.push_back(image);
  }
  if (options.cpus.empty()) {
    std::string ignored;
    options.cpus.resize(2);
    ParseCpuDescription("label=CPU_1,id=1", 1, options.cpus[0], ignored);
    ParseCpuDescription("label=CPU_2,id=2", 2, options.cpus[1], ignored);
  }
  return true;
}

std::string Usage(std::uint64_t cpuMemoryBytes) {
  Parser parser(cpuMemoryBytes);
  return parser.app.help();
}

} // namespace KarvelSim
