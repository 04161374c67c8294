// SPDX-License-Identifier: MIT
#include "server/TargetAdapterChannel.h"

#include "common/HostCall.h"
#include "common/HostLabel.h"
#include "common/Platform.h"
#include "log/HostWait.h"
#include "log/LogCall.h"
#include "server/TransferSize.h"

#include <Karvel/Names.h>

#include <TypedMemory.h>

#include <Karvel/TargetRules.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <tuple>

namespace Orvo {
namespace Mek {
namespace Wexen {

using Karvel::Log::FromLevel1;
using Karvel::Log::FromLevel2;
using Karvel::Log::FromLevel3;
using Karvel::Log::Line;
using Karvel::Log::MarkMessage;

namespace {

// Pages travel as 16 bits and reach the host without sign: -1 is 65535.
unsigned short HostPage(short page) {
  return static_cast<unsigned short>(static_cast<std::uint16_t>(page));
}

// The calls of channels that the running thread is inside, innermost first,
// so that a withdrawal made from inside a host call does not wait for itself.
// Each frame lives in its call's Admission, so nesting has no depth limit.
// A plain pointer: a thread-local destructor would pin the library in memory
// at dlclose.
struct CallFrame {
  const TargetAdapterChannel *channel;
  CallFrame *outer;
};
thread_local CallFrame *innermostCall = nullptr;

void EnterCall(CallFrame &frame) {
  frame.outer = innermostCall;
  innermostCall = &frame;
}

void LeaveCall(CallFrame &frame) { innermostCall = frame.outer; }

int CallsOfThisThread(const TargetAdapterChannel *channel) {
  int count = 0;
  for (const CallFrame *frame = innermostCall; frame; frame = frame->outer)
    count += frame->channel == channel ? 1 : 0;
  return count;
}

// The buffer of `words` words a host's MemoryWrite gets for the received
// `data`. Words that arrived whole and aligned where Ice received them are
// handed over in place: they are initialised, and the host reads no further
// than its buffer. Fewer words than the buffer holds are copied into `copy`
// with a zero tail; excess ones have no room and are dropped.
int *HostWriteBuffer(std::pair<const int *, const int *> data,
                     std::size_t words, MemoryWordSeq &copy) {
  const auto sent = static_cast<std::size_t>(data.second - data.first);
  const bool aligned =
      reinterpret_cast<std::uintptr_t>(data.first) % alignof(int) == 0;
  // The host's parameter is not const: a host that wrote into it would
  // change only the request Ice has already read, which lives until the
  // dispatch returns.
  if (sent >= words && aligned)
    return const_cast<int *>(data.first);
  copy.assign(data.first, data.first + std::min(sent, words));
  copy.resize(words, 0);
  return copy.data();
}

// The line of a label read, for GetLabel and the search alike.
void LogLabel(const std::string &label) {
  Line(FromLevel2, MarkMessage, "Karvel Server: got processor label %s",
       label.c_str());
}

// Counts the host calls holding a host lock, on every way out.
class HostCallMark {
public:
  explicit HostCallMark(std::atomic<int> &count) : count(count) { ++count; }
  ~HostCallMark() { --count; }
  HostCallMark(const HostCallMark &) = delete;
  HostCallMark &operator=(const HostCallMark &) = delete;

private:
  std::atomic<int> &count;
};

// The hostLocks whose call the running thread is inside, innermost first: a
// call made from inside a host call of the same adapter runs at once, as the
// recursive lock let it before, instead of queueing behind itself.
struct GateFrame {
  const HostLock *gate;
  GateFrame *outer;
};
thread_local GateFrame *innermostGate = nullptr;

// Waits on the calling thread for an answer that any thread may give.
template <class... Values> class Awaited {
public:
  std::function<void(int, const Values &...)> Response() {
    return [this](int answer, const Values &...values) {
      std::lock_guard<std::mutex> guard(mutex);
      result = answer;
      held = std::make_tuple(Values(values)...);
      done = true;
      answered.notify_all();
    };
  }
  TargetAdapterChannel::Failure Failed() {
    return [this](std::exception_ptr ex) {
      std::lock_guard<std::mutex> guard(mutex);
      failure = ex;
      done = true;
      answered.notify_all();
    };
  }
  int Wait(Values &...values) {
    std::unique_lock<std::mutex> guard(mutex);
    answered.wait(guard, [this] { return done; });
    if (failure)
      std::rethrow_exception(failure);
    std::tie(values...) = held;
    return result;
  }

private:
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  int result = -1;
  std::tuple<Values...> held;
  std::exception_ptr failure;
};

std::pair<const int *, const int *> WordRange(const MemoryWordSeq &words) {
  return {words.data(), words.data() + words.size()};
}

} // namespace

HostLock::HostLock(int maxWaiting)
    : maxWaiting(static_cast<std::size_t>(std::max(maxWaiting, 0))) {}

void HostLock::Watch(std::shared_ptr<HostLock> self) {
  std::unique_lock<std::mutex> guard(self->mutex);
  for (;;) {
    auto unwarned = std::find_if(self->waiting.begin(), self->waiting.end(),
                                 [](const Job &job) { return !job.warned; });
    if (self->waiting.empty()) {
      self->watching = false;
      return;
    }
    if (unwarned == self->waiting.end()) {
      self->queueChanged.wait(guard);
      continue;
    }
    const std::uint64_t id = unwarned->id;
    const auto due = unwarned->queuedAt + Karvel::Log::HostWaitWarning;
    self->queueChanged.wait_until(guard, due);
    auto still = std::find_if(self->waiting.begin(), self->waiting.end(),
                              [id](const Job &job) { return job.id == id; });
    const auto now = std::chrono::steady_clock::now();
    if (still == self->waiting.end() || now < due)
      continue;
    still->warned = true;
    const std::string operation = still->operation;
    const std::string label = still->label;
    const auto waited = now - still->queuedAt;
    guard.unlock();
    Karvel::Log::WarnHostWait(operation.c_str(), label, waited);
    guard.lock();
  }
}

void HostLock::WatchQueued() {
  // Under `mutex`. One watcher a busy spell: it ends once nothing waits.
  if (watching)
    return;
  try {
    std::thread(Watch, shared_from_this()).detach();
    watching = true;
  } catch (...) {
    // No thread to spare, or a lock made outside a shared pointer (tests):
    // the waits go unreported.
  }
}

bool HostLock::HeldHere() const {
  for (const GateFrame *frame = innermostGate; frame; frame = frame->outer)
    if (frame->gate == this)
      return true;
  return false;
}

bool HostLock::Busy() {
  std::lock_guard<std::mutex> guard(mutex);
  return running;
}

void HostLock::RunUnderLock(Job &job) {
  std::lock_guard<Karvel::RecursiveLock> guard(lock);
  GateFrame frame{this, innermostGate};
  innermostGate = &frame;
  try {
    if (job.underLock)
      job.underLock();
  } catch (...) {
    // Jobs hand their own failures on; nothing may end the turn early.
  }
  innermostGate = frame.outer;
}

void HostLock::RunAfter(Job &job) {
  try {
    if (job.after)
      job.after();
  } catch (...) {
  }
}

void HostLock::Run(Job &job) {
  RunUnderLock(job);
  RunAfter(job);
}

void HostLock::Drain(Job job) {
  // The last job may release the last channel that holds this host lock.
  const std::shared_ptr<HostLock> keep = shared_from_this();
  for (;;) {
    RunUnderLock(job);
    Job next;
    bool more = false;
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (waiting.empty()) {
        // Free before the reply goes out: a caller that sends its next
        // request as soon as it has the reply finds the adapter free.
        running = false;
        refusing = false;
      } else {
        next = std::move(waiting.front());
        waiting.pop_front();
        refusing = refusing && waiting.size() >= maxWaiting;
        more = true;
      }
    }
    queueChanged.notify_all();
    RunAfter(job);
    if (!more)
      return;
    // The finished job, and what it holds, goes outside the queue's mutex.
    job = std::move(next);
  }
}

HostLock::Turn HostLock::Submit(Job job) {
  if (HeldHere()) {
    Run(job);
    return Turn::Ran;
  }
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (running) {
      if (waiting.size() >= maxWaiting) {
        // One line while the queue stays full, not one per refused call.
        if (!refusing)
          Line(FromLevel1, Karvel::Log::MarkWarning,
               "Karvel Server: %zu calls wait for a busy target adapter; "
               "further calls are answered -1 (%s)",
               waiting.size(), Karvel::Names::MaxWaitingCallsKey);
        refusing = true;
        return Turn::Refused;
      }
      if (job.detach)
        job.detach();
      job.id = ++queuedCount;
      job.queuedAt = std::chrono::steady_clock::now();
      waiting.push_back(std::move(job));
      WatchQueued();
      return Turn::Queued;
    }
    running = true;
  }
  Drain(std::move(job));
  return Turn::Ran;
}

bool HostLock::RunIfFree(Job job) {
  if (HeldHere()) {
    Run(job);
    return true;
  }
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (running)
      return false;
    running = true;
  }
  Drain(std::move(job));
  return true;
}

// Admits one call unless the channel is retired, and lets Retire know when it
// has ended. Lock-free on the way in and out while no retirement waits.
class TargetAdapterChannel::Admission {
public:
  explicit Admission(TargetAdapterChannel &channel) : channel(channel) {
    // Counted before the check: a retirement that starts now either sees this
    // call or is seen by it.
    channel.callsInProgress.fetch_add(1);
    TargetAdapter *admitted =
        channel.retired.load() ? nullptr : channel.hostAdapter.load();
    if (!admitted) {
      Leave();
      return;
    }
    host = admitted;
  }
  ~Admission() {
    if (host)
      Leave();
  }
  Admission(const Admission &) = delete;
  Admission &operator=(const Admission &) = delete;

  TargetAdapter *Host() const { return host; }

private:
  void Leave() {
    channel.callsInProgress.fetch_sub(1);
    // Only a retirement waits for the count to fall.
    if (!channel.retired.load())
      return;
    std::lock_guard<std::mutex> guard(channel.retireMutex);
    channel.callsDone.notify_all();
  }

  TargetAdapterChannel &channel;
  TargetAdapter *host = nullptr;
};

TargetAdapterChannel::TargetAdapterChannel(TargetAdapter *host,
                                           std::uint32_t maxTransferBytes,
                                           std::shared_ptr<HostLock> hostLock)
    : hostAdapter(host),
      hostLock(hostLock ? std::move(hostLock) : std::make_shared<HostLock>()),
      maxTransferBytes(maxTransferBytes) {
  if (host)
    Karvel::CallHost([&] { host->GetCpuInfo(&cpuInfo); });
}

TargetAdapterChannel::~TargetAdapterChannel() {
  // The last reference is often dropped inside Ice, whose uninstrumented
  // count is what orders this after the last call's accesses. Taking what
  // every call releases last makes that order visible to ThreadSanitizer.
  std::lock_guard<Karvel::RecursiveLock> calls(hostLock->lock);
  std::lock_guard<std::mutex> retirement(retireMutex);
  callsInProgress.load(std::memory_order_acquire);
}

void TargetAdapterChannel::NotifyRetirement() {
  // Only a retirement waits for the counts to change.
  if (!retired.load())
    return;
  std::lock_guard<std::mutex> guard(retireMutex);
  callsDone.notify_all();
}

void TargetAdapterChannel::Retire() {
  retired.store(true);
  // A host call that withdraws its own CPU runs inside a call of this
  // channel; waiting for that call would wait for ever.
  const int own = CallsOfThisThread(this);
  std::unique_lock<std::mutex> guard(retireMutex);
  callsDone.wait(guard, [&] {
    // Read in this order, a call that takes its turn meanwhile still counts.
    const int admitted = callsInProgress.load();
    return admitted - waitingForLock.load() <= own;
  });
  hostAdapter.store(nullptr);
}

template <class HostCall, class After, class Reply, class Prepare, class Detach>
void TargetAdapterChannel::Forward(const char *operation, Needs needs,
                                   HostCall hostCall, After after, Reply reply,
                                   const Failure &failure, Prepare prepare,
                                   Detach detach) {
  auto admission = std::make_shared<Admission>(*this);
  TargetAdapter *host = admission->Host();
  if (!host || (needs == Needs::HostAndCpuInfo && !cpuInfo) || !prepare()) {
    reply(-1);
    return;
  }
  struct Outcome {
    std::optional<int> result;
    std::exception_ptr thrown;
  };
  auto outcome = std::make_shared<Outcome>();
  // A queued call keeps its channel; one made on the stack (tests) lives as
  // long as its caller waits anyway.
  auto keep = weak_from_this().lock();
  // A call waiting for its turn is not waited for by a retirement: the
  // thread whose call has the turn may be the one retiring the channel.
  ++waitingForLock;
  NotifyRetirement();
  HostLock::Job job;
  job.underLock = [this, host, hostCall, outcome]() mutable {
    --waitingForLock;
    if (retired.load())
      return;
    CallFrame frame{this, nullptr};
    EnterCall(frame);
    HostCallMark mark(hostLock->callsUnderLock);
    try {
      outcome->result = Karvel::CallHost([&] { return hostCall(*host); });
    } catch (...) {
      outcome->thrown = std::current_exception();
    }
    LeaveCall(frame);
  };
  // The job alone holds the admission: the thread that runs this call may
  // go on to run queued ones, and one of those may retire this channel.
  job.after = [keep, admission = std::move(admission), outcome, after, reply,
               failure]() mutable {
    admission.reset();
    if (outcome->thrown) {
      failure(outcome->thrown);
      return;
    }
    if (!outcome->result) {
      reply(-1);
      return;
    }
    after(*outcome->result);
    reply(*outcome->result);
  };
  job.detach = detach;
  job.operation = operation;
  if (const std::optional<ReportedLabel> label = LastLabel())
    job.label = label->text;
  if (hostLock->Submit(std::move(job)) != HostLock::Turn::Refused)
    return;
  --waitingForLock;
  NotifyRetirement();
  reply(-1);
}

std::optional<std::uint32_t> TargetAdapterChannel::BufferBytes(int length) {
  // Asked without the host lock: the transfer rule sizes the buffer
  // before the host call that the lock guards.
  const std::optional<std::uint32_t> size = Karvel::CheckedTransferSize(
      Karvel::CallHost([this] { return cpuInfo->GetProcessorType(); }), length);
  if (!size || *size == 0 || *size > maxTransferBytes)
    return std::nullopt;
  return size;
}

int TargetAdapterChannel::AskLabel(std::string &label) {
  const int result = Karvel::ReadLabel(*cpuInfo, label);
  Remember(ReportedLabel{label, result == 0});
  return result;
}

void TargetAdapterChannel::Remember(ReportedLabel reported) {
  std::function<void()> watcher;
  {
    std::lock_guard<std::mutex> guard(labelMutex);
    if (lastLabel && lastLabel->text == reported.text &&
        lastLabel->readable == reported.readable)
      return;
    lastLabel = std::move(reported);
    watcher = labelWatcher;
  }
  // Kept up to date at every change, so that the CPU is found by the label
  // it reported last.
  if (watcher)
    watcher();
}

bool TargetAdapterChannel::RefreshLabel() {
  Admission admission(*this);
  if (!admission.Host() || !cpuInfo)
    return false;
  const std::optional<ReportedLabel> before = LastLabel();
  HostLock::Job job;
  job.underLock = [this] {
    if (retired.load())
      return;
    CallFrame frame{this, nullptr};
    EnterCall(frame);
    HostCallMark mark(hostLock->callsUnderLock);
    std::string label;
    try {
      AskLabel(label);
      LogLabel(label);
    } catch (...) {
      // A host that throws has no label to be found by.
      Remember(ReportedLabel{});
    }
    LeaveCall(frame);
  };
  if (!hostLock->RunIfFree(std::move(job)))
    return false;
  const std::optional<ReportedLabel> after = LastLabel();
  return !before || !after || before->text != after->text ||
         before->readable != after->readable;
}

std::optional<TargetAdapterChannel::ReportedLabel>
TargetAdapterChannel::LastLabel() {
  std::lock_guard<std::mutex> guard(labelMutex);
  return lastLabel;
}

void TargetAdapterChannel::WatchLabel(std::function<void()> changed) {
  std::lock_guard<std::mutex> guard(labelMutex);
  labelWatcher = std::move(changed);
}

TargetAdapterChannel::SearchLabel
TargetAdapterChannel::LabelForSearch(std::string &label) {
  label.clear();
  Admission admission(*this);
  if (!admission.Host())
    return retired.load() ? SearchLabel::Unreadable : SearchLabel::NoCpuInfo;
  if (!cpuInfo)
    return SearchLabel::NoCpuInfo;
  auto judged = [](bool readable) {
    return readable ? SearchLabel::Read : SearchLabel::Unreadable;
  };
  const std::optional<ReportedLabel> last = LastLabel();
  if (last && hostLock->Busy()) {
    label = last->text;
    return judged(last->readable);
  }
  std::string read;
  Awaited<int> asked;
  Forward(
      "GetLabel", Needs::HostAndCpuInfo,
      [this, &read](TargetAdapter &) { return AskLabel(read); },
      [&read](int) { LogLabel(read); },
      [response = asked.Response()](int result) { response(result, 0); },
      asked.Failed());
  int unused = 0;
  try {
    const int result = asked.Wait(unused);
    label = read;
    return judged(result == 0);
  } catch (...) {
    // A host that throws has no label to be found by.
    label.clear();
    return SearchLabel::Unreadable;
  }
}

HostDescription TargetAdapterChannel::AskDescription(TargetAdapter &host,
                                                     bool logged) {
  // Each host call shielded on its own: the description being filled here
  // has a destructor, which no shield may unwind.
  HostDescription description;
  if (cpuInfo) {
    description.processorId =
        Karvel::CallHost([this] { return cpuInfo->GetProcessorID(); });
    if (logged)
      Line(FromLevel3, MarkMessage, "Karvel Server: got processor id  %d",
           description.processorId);
  }
  description.siliconRevision =
      Karvel::CallHost([&host] { return host.GetSiliconRevision(); });
  if (logged)
    Line(FromLevel3, MarkMessage, "Karvel Server: got si rev %d",
         description.siliconRevision);
  description.simulator =
      Karvel::CallHost([&host] { return host.IsSimulator(); });
  if (cpuInfo) {
    description.labelStatus = AskLabel(description.label);
    if (logged)
      LogLabel(description.label);
  }
  std::lock_guard<std::mutex> guard(labelMutex);
  lastDescription = description;
  lastSimulator = description.simulator;
  return description;
}

void TargetAdapterChannel::RememberType(int targetType) {
  std::lock_guard<std::mutex> guard(labelMutex);
  lastType = targetType;
}

void TargetAdapterChannel::RememberSimulator(bool simulator) {
  std::lock_guard<std::mutex> guard(labelMutex);
  lastSimulator = simulator;
}

TargetAdapterChannel::Listed TargetAdapterChannel::RememberedListing() {
  Listed listed;
  listed.busy = true;
  const std::optional<ReportedLabel> label = LastLabel();
  if (!cpuInfo) {
    listed.label = SearchLabel::NoCpuInfo;
  } else if (label) {
    listed.text = label->text;
    listed.label =
        label->readable ? SearchLabel::Read : SearchLabel::Unreadable;
  } else {
    listed.label = SearchLabel::Unreadable;
  }
  std::lock_guard<std::mutex> guard(labelMutex);
  listed.known = lastType && lastSimulator && (label || !cpuInfo);
  listed.targetType = lastType.value_or(0);
  listed.simulator = lastSimulator.value_or(false);
  return listed;
}

std::optional<TargetAdapterChannel::Listed> TargetAdapterChannel::ListEntry() {
  Admission admission(*this);
  TargetAdapter *host = admission.Host();
  if (!host)
    return std::nullopt;
  Listed listed;
  bool asked = false;
  bool threw = false;
  HostLock::Job job;
  job.underLock = [this, host, &listed, &asked, &threw] {
    if (retired.load())
      return;
    CallFrame frame{this, nullptr};
    EnterCall(frame);
    HostCallMark mark(hostLock->callsUnderLock);
    asked = true;
    auto questions = [&] {
      if (cpuInfo)
        listed.label = AskLabel(listed.text) == 0 ? SearchLabel::Read
                                                  : SearchLabel::Unreadable;
      listed.targetType = host->GetType();
      listed.simulator = host->IsSimulator();
      return 0;
    };
    try {
      Karvel::CallHost(questions);
      RememberType(listed.targetType);
      RememberSimulator(listed.simulator);
    } catch (...) {
      threw = true;
    }
    LeaveCall(frame);
  };
  // Never queued: a call that holds the host adapter may not end soon.
  if (!hostLock->RunIfFree(std::move(job)))
    return RememberedListing();
  if (!asked)
    return std::nullopt;
  if (threw) {
    // Listed by what the host said before; it has no label to show.
    Listed known = RememberedListing();
    known.busy = false;
    known.text.clear();
    known.label = cpuInfo ? SearchLabel::Unreadable : SearchLabel::NoCpuInfo;
    return known;
  }
  if (cpuInfo)
    LogLabel(listed.text);
  Line(FromLevel3, MarkMessage, "Karvel Server: got type %d",
       listed.targetType);
  return listed;
}

std::optional<HostDescription> TargetAdapterChannel::RememberedDescription() {
  std::lock_guard<std::mutex> guard(labelMutex);
  return lastDescription;
}

void TargetAdapterChannel::DescribeAsync(
    std::function<void(int, const HostDescription &)> response,
    Failure failure) {
  // Busy: what the host said last, at once. A description learnt before is
  // as good as any the host would give after a call that may never end.
  if (hostLock->Busy() && !retired.load() && hostAdapter.load()) {
    if (const std::optional<HostDescription> known = RememberedDescription()) {
      response(known->labelStatus, *known);
      return;
    }
  }
  auto description = std::make_shared<HostDescription>();
  Forward(
      "Describe", Needs::Host,
      [this, description](TargetAdapter &host) {
        *description = AskDescription(host, true);
        return description->labelStatus;
      },
      NoLine{},
      [description, response](int result) {
        if (result == -1 && description->labelStatus != -1)
          *description = HostDescription{};
        response(result, *description);
      },
      failure);
}

bool TargetAdapterChannel::LearnDescription() {
  Admission admission(*this);
  TargetAdapter *host = admission.Host();
  if (!host)
    return false;
  // Asked only while the host adapter is free: a publish never waits for
  // another channel's call into the same host. Not a caller's request, so
  // it writes none of Describe's lines.
  bool learnt = false;
  HostLock::Job job;
  job.underLock = [this, host, &learnt] {
    if (retired.load())
      return;
    CallFrame frame{this, nullptr};
    EnterCall(frame);
    HostCallMark mark(hostLock->callsUnderLock);
    try {
      AskDescription(*host, false);
      learnt = true;
      // For a listing while the host is busy.
      RememberType(Karvel::CallHost([host] { return host->GetType(); }));
    } catch (...) {
      // Unknown until the host answers a later Describe or GetLabel.
    }
    LeaveCall(frame);
  };
  hostLock->RunIfFree(std::move(job));
  return learnt;
}

void TargetAdapterChannel::LoadOutFileAsync(std::string fileName,
                                            std::function<void(int)> response,
                                            Failure failure,
                                            const Ice::Current &) {
  Forward(
      "LoadOutFile", Needs::Host,
      [fileName](TargetAdapter &host) {
        host.LoadOutFile(fileName.c_str());
        return 0;
      },
      NoLine{}, response, failure);
}

void TargetAdapterChannel::GetProcessorIDAsync(
    std::function<void(int, int)> response, Failure failure,
    const Ice::Current &) {
  auto processorId = std::make_shared<int>(0);
  Forward(
      "GetProcessorID", Needs::HostAndCpuInfo,
      [this, processorId](TargetAdapter &) {
        *processorId = cpuInfo->GetProcessorID();
        // Written before the lock is released, unlike the other lines.
        Line(FromLevel3, MarkMessage, "Karvel Server: got processor id  %d",
             *processorId);
        return 0;
      },
      NoLine{},
      [processorId, response](int result) { response(result, *processorId); },
      failure);
}

void TargetAdapterChannel::GetProcessorTypeAsync(
    std::function<void(int, int)> response, Failure failure,
    const Ice::Current &) {
  auto processorType = std::make_shared<int>(0);
  Forward(
      "GetProcessorType", Needs::HostAndCpuInfo,
      [this, processorType](TargetAdapter &) {
        *processorType = cpuInfo->GetProcessorType();
        return 0;
      },
      [processorType](int) {
        Line(FromLevel3, MarkMessage, "Karvel Server: got processor type  %d",
             *processorType);
      },
      [processorType, response](int result) {
        response(result, *processorType);
      },
      failure);
}

void TargetAdapterChannel::GetLabelAsync(
    std::function<void(int, const std::string &)> response, Failure failure,
    const Ice::Current &) {
  // The host writes into a 260-byte buffer of the library's, not into the
  // reply: its text is cut at the buffer's end.
  auto label = std::make_shared<std::string>();
  Forward(
      "GetLabel", Needs::HostAndCpuInfo,
      [this, label](TargetAdapter &) { return AskLabel(*label); },
      [label](int) { LogLabel(*label); },
      [label, response](int result) { response(result, *label); }, failure);
}

void TargetAdapterChannel::GetTypeAsync(std::function<void(int, int)> response,
                                        Failure failure, const Ice::Current &) {
  auto targetType = std::make_shared<int>(0);
  Forward(
      "GetType", Needs::Host,
      [targetType](TargetAdapter &host) {
        *targetType = host.GetType();
        return 0;
      },
      [this, targetType](int) {
        RememberType(*targetType);
        Line(FromLevel3, MarkMessage, "Karvel Server: got type %d",
             *targetType);
      },
      [targetType, response](int result) { response(result, *targetType); },
      failure);
}

void TargetAdapterChannel::GetSiliconRevisionAsync(
    std::function<void(int, int)> response, Failure failure,
    const Ice::Current &) {
  auto siliconRevision = std::make_shared<int>(0);
  Forward(
      "GetSiliconRevision", Needs::Host,
      [siliconRevision](TargetAdapter &host) {
        *siliconRevision = host.GetSiliconRevision();
        return 0;
      },
      [siliconRevision](int) {
        Line(FromLevel3, MarkMessage, "Karvel Server: got si rev %d",
             *siliconRevision);
      },
      [siliconRevision, response](int result) {
        response(result, *siliconRevision);
      },
      failure);
}

// One write's state, from its dispatch to its reply.
struct TargetAdapterChannel::WriteCall {
  std::pair<const int *, const int *> data;
  MemoryWordSeq words; // the host's buffer when it is not the request's
  int *buffer = nullptr;
  std::size_t bufferWords = 0;
  int writtenLength = 0;
  TypeStep step;
};

void TargetAdapterChannel::Write(const MemoryLocation &location,
                                 std::pair<const int *, const int *> data,
                                 int length, std::optional<int> assumed,
                                 std::function<void(int, int, int)> reply,
                                 const Failure &failure) {
  auto call = std::make_shared<WriteCall>();
  call->data = data;
  call->step.asked = assumed.has_value();
  call->step.assumed = assumed;
  auto fillBuffer = [this, call, length] {
    const std::optional<std::uint32_t> size = BufferBytes(length);
    if (!size)
      return false;
    call->writtenLength = length;
    call->bufferWords = *size / 4;
    call->buffer = HostWriteBuffer(call->data, call->bufferWords, call->words);
    return true;
  };
  // Words handed over in place live in the request, which a queued call
  // outlives.
  auto detach = [call] {
    if (call->buffer && call->buffer != call->words.data()) {
      call->words.assign(call->buffer, call->buffer + call->bufferWords);
      call->buffer = call->words.data();
    }
  };
  Forward(
      call->step.assumed ? "MemoryWriteTyped" : "MemoryWrite",
      Needs::HostAndCpuInfo,
      [call, location, length](TargetAdapter &host) {
        if (!RunTypeStep(host, call->step))
          return MemoryTypeChanged;
        return host.MemoryWrite(call->buffer, location.address, length,
                                HostPage(location.page));
      },
      [call, location, length](int result) {
        LogTypeStep(call->step);
        if (call->step.refused) {
          call->writtenLength = 0;
          return;
        }
        Line(FromLevel3, MarkMessage,
             "Karvel Server: Memory Write adress=0x%x page=%d length=%d   "
             "ret=%d",
             static_cast<unsigned>(location.address), location.page, length,
             result);
      },
      [call, reply](int result) {
        reply(result, call->step.targetType, call->writtenLength);
      },
      failure, fillBuffer, detach);
}

// One read's state, from its dispatch to its reply.
struct TargetAdapterChannel::ReadCall {
  std::size_t words = 0;
  MemoryWordSeq data;
  int readLength = 0;
  TypeStep step;
};

void TargetAdapterChannel::Read(
    const MemoryLocation &location, int length, bool typed,
    std::function<void(int, int, const std::pair<const int *, const int *> &,
                       int)>
        reply,
    const Failure &failure) {
  auto call = std::make_shared<ReadCall>();
  call->step.asked = typed;
  auto sizeBuffer = [this, call, length] {
    const std::optional<std::uint32_t> size = BufferBytes(length);
    if (!size)
      return false;
    call->words = *size / 4;
    return true;
  };
  Forward(
      typed ? "MemoryReadTyped" : "MemoryRead", Needs::HostAndCpuInfo,
      [call, location, length](TargetAdapter &host) {
        // Made in the call's turn, so that a waiting read holds no buffer.
        // The reply sequence is the zero-filled buffer itself: no second
        // copy.
        call->data.assign(call->words, 0);
        RunTypeStep(host, call->step);
        return host.MemoryRead(call->data.data(), location.address, length,
                               HostPage(location.page));
      },
      [call, location, length](int result) {
        if (result == 0)
          call->readLength = length;
        else
          call->data.clear();
        LogTypeStep(call->step);
        Line(FromLevel3, MarkMessage,
             "Karvel Server: Memory Read adress=0x%x page=%d length=%d   "
             "ret=%d",
             static_cast<unsigned>(location.address), location.page, length,
             result);
      },
      [call, reply](int result) {
        reply(result, call->step.targetType, WordRange(call->data),
              call->readLength);
      },
      failure, sizeBuffer);
}

void TargetAdapterChannel::MemoryWriteAsync(
    MemoryLocation location, std::pair<const int *, const int *> data,
    int length, std::function<void(int, int)> response, Failure failure,
    const Ice::Current &) {
  Write(
      location, data, length, std::nullopt,
      [response](int result, int, int writtenLength) {
        response(result, writtenLength);
      },
      failure);
}

void TargetAdapterChannel::MemoryReadAsync(
    MemoryLocation location, int length,
    std::function<void(int, const std::pair<const int *, const int *> &, int)>
        response,
    Failure failure, const Ice::Current &) {
  Read(
      location, length, false,
      [response](int result, int,
                 const std::pair<const int *, const int *> &words,
                 int readLength) { response(result, words, readLength); },
      failure);
}

void TargetAdapterChannel::MemoryReadTypedAsync(
    const MemoryLocation &location, int length,
    std::function<void(int, int, const std::pair<const int *, const int *> &,
                       int)>
        response,
    Failure failure) {
  Read(location, length, true, std::move(response), failure);
}

void TargetAdapterChannel::MemoryWriteTypedAsync(
    const MemoryLocation &location, int assumedType,
    std::pair<const int *, const int *> data, int length,
    std::function<void(int, int, int)> response, Failure failure) {
  Write(location, data, length, assumedType, std::move(response), failure);
}

bool TargetAdapterChannel::RunTypeStep(TargetAdapter &host, TypeStep &step) {
  if (!step.asked)
    return true;
  step.targetType = host.GetType();
  step.refused = step.assumed && *step.assumed != step.targetType;
  return !step.refused;
}

void TargetAdapterChannel::LogTypeStep(const TypeStep &step) {
  if (step.asked)
    Line(FromLevel3, MarkMessage, "Karvel Server: got type %d",
         step.targetType);
}

void TargetAdapterChannel::GetRegisterIdAsync(
    std::string registerName, std::function<void(int, int)> response,
    Failure failure, const Ice::Current &) {
  auto registerId = std::make_shared<int>(0);
  Forward(
      "GetRegisterId", Needs::Host,
      [registerName, registerId](TargetAdapter &host) {
        int id = 0;
        const int result = host.GetRegisterId(registerName.c_str(), &id);
        *registerId = id;
        return result;
      },
      [registerId](int result) {
        Line(FromLevel3, MarkMessage,
             "Karvel Server: Get register id=%d   ret=%d", *registerId, result);
      },
      [registerId, response](int result) { response(result, *registerId); },
      failure);
}

void TargetAdapterChannel::RegisterWriteAsync(int registerId, int value,
                                              std::function<void(int)> response,
                                              Failure failure,
                                              const Ice::Current &) {
  Forward(
      "RegisterWrite", Needs::Host,
      [registerId, value](TargetAdapter &host) {
        return host.RegisterWrite(registerId, value);
      },
      [registerId, value](int result) {
        Line(FromLevel3, MarkMessage,
             "Karvel Server: Register Write id=%d value=0x%x ret=%d",
             registerId, static_cast<unsigned>(value), result);
      },
      response, failure);
}

void TargetAdapterChannel::RegisterReadAsync(
    int registerId, std::function<void(int, int)> response, Failure failure,
    const Ice::Current &) {
  auto value = std::make_shared<int>(0);
  Forward(
      "RegisterRead", Needs::Host,
      [registerId, value](TargetAdapter &host) {
        int read = 0;
        const int result = host.RegisterRead(registerId, &read);
        *value = read;
        return result;
      },
      [registerId, value](int result) {
        Line(FromLevel3, MarkMessage,
             "Karvel Server: Register Read id=%d value=0x%x ret=%d", registerId,
             static_cast<unsigned>(*value), result);
      },
      [value, response](int result) { response(result, *value); }, failure);
}

void TargetAdapterChannel::ModifyMemoryMapAsync(
    MemoryLocationPair locations, std::function<void(int)> response,
    Failure failure, const Ice::Current &) {
  Forward(
      "ModifyMemoryMap", Needs::Host,
      [locations](TargetAdapter &host) {
        return host.ModifyMemoryMap(locations.first.address,
                                    locations.second.address);
      },
      NoLine{}, response, failure);
}

void TargetAdapterChannel::IsSimulatorAsync(
    std::function<void(int, bool)> response, Failure failure,
    const Ice::Current &) {
  auto simulator = std::make_shared<bool>(false);
  Forward(
      "IsSimulator", Needs::Host,
      [simulator](TargetAdapter &host) {
        *simulator = host.IsSimulator();
        return *simulator ? 1 : 0;
      },
      [this, simulator](int) { RememberSimulator(*simulator); },
      [simulator, response](int result) { response(result, *simulator); },
      failure);
}

void TargetAdapterChannel::TargetPauseAsync(std::function<void(int)> response,
                                            Failure failure,
                                            const Ice::Current &) {
  Forward(
      "TargetPause", Needs::Host,
      [](TargetAdapter &host) { return host.TargetPause(); }, NoLine{},
      response, failure);
}

void TargetAdapterChannel::TargetResumeAsync(std::function<void(int)> response,
                                             Failure failure,
                                             const Ice::Current &) {
  Forward(
      "TargetResume", Needs::Host,
      [](TargetAdapter &host) { return host.TargetResume(); }, NoLine{},
      response, failure);
}

// The waiting forms, for callers inside the process.

int TargetAdapterChannel::LoadOutFile(std::string fileName,
                                      const Ice::Current &current) {
  Awaited<> asked;
  LoadOutFileAsync(std::move(fileName), asked.Response(), asked.Failed(),
                   current);
  return asked.Wait();
}

int TargetAdapterChannel::GetProcessorID(int &processorId,
                                         const Ice::Current &current) {
  Awaited<int> asked;
  GetProcessorIDAsync(asked.Response(), asked.Failed(), current);
  return asked.Wait(processorId);
}

int TargetAdapterChannel::GetProcessorType(int &processorType,
                                           const Ice::Current &current) {
  Awaited<int> asked;
  GetProcessorTypeAsync(asked.Response(), asked.Failed(), current);
  return asked.Wait(processorType);
}

int TargetAdapterChannel::GetLabel(std::string &label,
                                   const Ice::Current &current) {
  Awaited<std::string> asked;
  GetLabelAsync(asked.Response(), asked.Failed(), current);
  return asked.Wait(label);
}

int TargetAdapterChannel::GetType(int &targetType,
                                  const Ice::Current &current) {
  Awaited<int> asked;
  GetTypeAsync(asked.Response(), asked.Failed(), current);
  return asked.Wait(targetType);
}

int TargetAdapterChannel::GetSiliconRevision(int &siliconRevision,
                                             const Ice::Current &current) {
  Awaited<int> asked;
  GetSiliconRevisionAsync(asked.Response(), asked.Failed(), current);
  return asked.Wait(siliconRevision);
}

int TargetAdapterChannel::MemoryWrite(MemoryLocation location,
                                      std::pair<const int *, const int *> data,
                                      int length, int &writtenLength,
                                      const Ice::Current &current) {
  Awaited<int> asked;
  MemoryWriteAsync(location, data, length, asked.Response(), asked.Failed(),
                   current);
  return asked.Wait(writtenLength);
}

int TargetAdapterChannel::MemoryRead(MemoryLocation location, int length,
                                     MemoryWordSeq &data, int &readLength,
                                     const Ice::Current &) {
  int targetType = 0;
  return AwaitRead(location, length, false, targetType, data, readLength);
}

int TargetAdapterChannel::MemoryReadTyped(const MemoryLocation &location,
                                          int length, int &targetType,
                                          MemoryWordSeq &data,
                                          int &readLength) {
  return AwaitRead(location, length, true, targetType, data, readLength);
}

int TargetAdapterChannel::AwaitRead(const MemoryLocation &location, int length,
                                    bool typed, int &targetType,
                                    MemoryWordSeq &data, int &readLength) {
  Awaited<int, MemoryWordSeq, int> asked;
  auto response = asked.Response();
  Read(
      location, length, typed,
      [response](int result, int type,
                 const std::pair<const int *, const int *> &words,
                 int readLength) {
        response(result, type, MemoryWordSeq(words.first, words.second),
                 readLength);
      },
      asked.Failed());
  return asked.Wait(targetType, data, readLength);
}

int TargetAdapterChannel::MemoryWriteTyped(
    const MemoryLocation &location, int assumedType,
    std::pair<const int *, const int *> data, int length, int &targetType,
    int &writtenLength) {
  Awaited<int, int> asked;
  Write(location, data, length, assumedType, asked.Response(), asked.Failed());
  return asked.Wait(targetType, writtenLength);
}

int TargetAdapterChannel::GetRegisterId(std::string registerName,
                                        int &registerId,
                                        const Ice::Current &current) {
  Awaited<int> asked;
  GetRegisterIdAsync(std::move(registerName), asked.Response(), asked.Failed(),
                     current);
  return asked.Wait(registerId);
}

int TargetAdapterChannel::RegisterWrite(int registerId, int value,
                                        const Ice::Current &current) {
  Awaited<> asked;
  RegisterWriteAsync(registerId, value, asked.Response(), asked.Failed(),
                     current);
  return asked.Wait();
}

int TargetAdapterChannel::RegisterRead(int registerId, int &value,
                                       const Ice::Current &current) {
  Awaited<int> asked;
  RegisterReadAsync(registerId, asked.Response(), asked.Failed(), current);
  return asked.Wait(value);
}

int TargetAdapterChannel::ModifyMemoryMap(MemoryLocationPair locations,
                                          const Ice::Current &current) {
  Awaited<> asked;
  ModifyMemoryMapAsync(locations, asked.Response(), asked.Failed(), current);
  return asked.Wait();
}

int TargetAdapterChannel::IsSimulator(bool &simulator,
                                      const Ice::Current &current) {
  Awaited<bool> asked;
  IsSimulatorAsync(asked.Response(), asked.Failed(), current);
  return asked.Wait(simulator);
}

int TargetAdapterChannel::TargetPause(const Ice::Current &current) {
  Awaited<> asked;
  TargetPauseAsync(asked.Response(), asked.Failed(), current);
  return asked.Wait();
}

int TargetAdapterChannel::TargetResume(const Ice::Current &current) {
  Awaited<> asked;
  TargetResumeAsync(asked.Response(), asked.Failed(), current);
  return asked.Wait();
}

} // namespace Wexen
} // namespace Mek
} // namespace Orvo
