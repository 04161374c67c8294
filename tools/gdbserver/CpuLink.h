// The bridge's adapter to one CPU: looked up when first needed, checked
// after a failed request, and looked up again once the CPU or the debugger
// is gone, so that a debugger's restart costs gdb errors that say why
// instead of a dead session. Used from one thread at a time.
#ifndef KARVEL_TOOLS_GDBSERVER_CPULINK_H
#define KARVEL_TOOLS_GDBSERVER_CPULINK_H

#include <Karvel/TargetAdapter.h>

#include <Ice/Properties.h>

#include <string>

namespace KarvelGdb {

class CpuLink {
public:
  CpuLink(std::string label, Ice::PropertiesPtr properties);
  ~CpuLink();
  CpuLink(const CpuLink &) = delete;
  CpuLink &operator=(const CpuLink &) = delete;

  /// The adapter, looked up first when there is none; null with the reason
  /// in `why` (and `status`, of the tools' exit table) when the lookup fails.
  Orvo::Mek::Wexen::TargetAdapter *Get(std::string &why, int &status);
  /// Counts the adapters handed out, so that a caller knows a new one.
  unsigned Generation() const { return generation; }
  /// After a request failed: true when the adapter no longer reaches its
  /// CPU, which it then drops, with the reason in `why`.
  bool Lost(std::string &why);
  const std::string &Label() const { return label; }

private:
  const std::string label;
  const Ice::PropertiesPtr properties;
  Orvo::Mek::Wexen::TargetAdapter *adapter = nullptr;
  int type = 0;
  unsigned generation = 0;
};

} // namespace KarvelGdb

#endif // KARVEL_TOOLS_GDBSERVER_CPULINK_H
