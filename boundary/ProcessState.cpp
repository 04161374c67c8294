#include "boundary/ProcessState.h"

#include "log/TraceLog.h"
#include "slice/Bootstrap.h"

#include <atomic>

namespace Karvel {
namespace {

// Trivially destructible, so it still reads true after every static object
// of the library is gone.
std::atomic<bool> tornDown{false};

// Owns the state until exit. An export in progress on another thread keeps
// its own reference, so the state outlives that export's last use.
class StateKeeper {
public:
  // The logs and Ice's exception ids outlive the state: its teardown may
  // still write lines, and Ice threads may still fail calls.
  StateKeeper() {
    Log::KeepLogsUntilExit();
    Bootstrap::KeepIceExceptionIdsUntilExit();
  }
  std::shared_ptr<ProcessState> Get() const { return std::atomic_load(&state); }
  ~StateKeeper() {
    tornDown.store(true);
    const std::shared_ptr<ProcessState> last =
        std::atomic_exchange(&state, std::shared_ptr<ProcessState>());
    // Ice's threads stop here, before the generated code's static tables
    // that their dispatch reads go away, even when an export on another
    // thread still holds the state; that export frees it when it returns.
    last->StopCommunicators();
  }

private:
  std::shared_ptr<ProcessState> state = std::make_shared<ProcessState>();
};

} // namespace

void ProcessState::StopCommunicators() {
  if (events.communicator)
    events.communicator->destroy();
  client.Stop();
  if (server.service)
    server.service->Communicator()->destroy();
}

std::shared_ptr<ProcessState> LiveState() {
  if (tornDown.load())
    return nullptr;
  // Made at first use, so destroyed before every static object of the
  // library that existed by then.
  static StateKeeper keeper;
  return keeper.Get();
}

} // namespace Karvel
