// SPDX-License-Identifier: MIT
// Command line of karvel-sim: which simulated CPUs to publish, how each one
// describes itself, and the files that preload their memory.
#ifndef KARVEL_TOOLS_SIM_SIMOPTIONS_H
#define KARVEL_TOOLS_SIM_SIMOPTIONS_H

#include "common/ToolConfig.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KarvelSim {

/// Everything one "--cpu" description can set.
struct CpuDescription {
  std::string label;
  int cpuId = 0;
  /// Decomposes to middle field 0x87 and low field 16, i.e. type 8716.
  int processorId = 0x21C80;
  int processorType = 8716;
  /// What GetType answers; follows processorType unless set on its own.
  int targetType = 8716;
  int siliconRevision = 1;
  bool simulator = true;
  /// GetCpuInfo leaves the caller's pointer untouched.
  bool noCpuInfo = false;
  /// TargetPause never returns, so a test can kill the process mid-call.
  bool hang = false;
};

/// One "--image FILE@ADDR": raw units (as karvel dump writes them) written
/// to page 0 of every CPU from ADDR before the CPUs are published.
struct Image {
  std::string file;
  int address = 0;
};

struct Options {
  std::vector<CpuDescription> cpus;
  std::vector<Image> images;
  bool events = true;
  /// --config FILE and --connect ENDPOINT (where the factory listens).
  KarvelTool::ConnectionOptions connection;
  /// Help or version was asked for; `printText` holds it.
  bool help = false;
  std::string printText;
};

/// Parses one comma-separated "key=value" list. `position` (1-based) is the
/// cpu id unless the list names one. False with a message in `error` for an
/// unknown key, a bad value or a missing label.
bool ParseCpuDescription(const std::string &text, int position,
                         CpuDescription &description, std::string &error);

/// Parses "FILE@ADDR", split at the last '@'.
bool ParseImage(const std::string &text, Image &image, std::string &error);

/// Parses the arguments after the program name. With no "--cpu" the options
/// hold the two default CPUs, CPU_1 and CPU_2. `cpuMemoryBytes`, what one
/// CPU holds, goes into the help.
bool ParseCommandLine(const std::vector<std::string> &arguments,
                      std::uint64_t cpuMemoryBytes, Options &options,
                      std::string &error);

/// The text printed for "--help".
std::string Usage(std::uint64_t cpuMemoryBytes);

} // namespace KarvelSim

#endif // KARVEL_TOOLS_SIM_SIMOPTIONS_H
