// Command line of karvel-sim: which simulated CPUs to publish and how each
// one describes itself.
#ifndef KARVEL_TOOLS_SIM_SIMOPTIONS_H
#define KARVEL_TOOLS_SIM_SIMOPTIONS_H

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

struct Options {
  std::vector<CpuDescription> cpus;
  bool events = true;
  bool help = false;
};

/// Parses one comma-separated "key=value" list. `position` (1-based) is the
/// cpu id unless the list names one. False with a message in `error` for an
/// unknown key, a bad value or a missing label.
bool ParseCpuDescription(const std::string &text, int position,
                         CpuDescription &description, std::string &error);

/// Parses the arguments after the program name. With no "--cpu" the options
/// hold the two default CPUs, CPU_1 and CPU_2. "--help" anywhere wins over
/// everything else.
bool ParseCommandLine(const std::vector<std::string> &arguments,
                      Options &options, std::string &error);

/// The text printed for "--help".
std::string Usage();

} // namespace KarvelSim

#endif // KARVEL_TOOLS_SIM_SIMOPTIONS_H
