// SPDX-License-Identifier: MIT
#include "ServantPeer.h"

#include "TestSupport.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace KarvelClientTest {

using Orvo::Mek::Wexen::MemoryLocation;
using Orvo::Mek::Wexen::MemoryLocationPair;
using Orvo::Mek::Wexen::MemoryWordSeq;
using Orvo::Mek::Wexen::TargetAdapterICEPrx;

// Returns a copy taken under the lock, so a test can inspect it while Ice threads go on recording.
TargetRecord ScriptedTarget::Record() const {
  std::lock_guard<std::mutex> guard(mutex);
  return record;
}

bool ScriptedTarget::TypeSawRead() const {
  std::lock_guard<std::mutex> guard(mutex);
  return typeSawRead;
}

// The name is recorded before the failure check, so a call that raises still appears in the
// record. The lock is released before returning because many callers lock the same non-recursive
// mutex next. Every arrival wakes the waiter; GetType's predicate decides whether it was the read.
void ScriptedTarget::Arrive(const std::string &operation) const {
  {
    std::lock_guard<std::mutex> guard(mutex);
    record.calls.push_back(operation);
  }
  readArrived.notify_all();
  RaiseIfFailing(operation);
}

// Needs no lock: the script is const and the flag is atomic.
void ScriptedTarget::RaiseIfFailing(const std::string &operation) const {
  // Reaches the client as Ice::UnknownException.
  if (failing || script.failing.count(operation))
    throw std::runtime_error("scripted failure");
}

bool ScriptedTarget::ice_isA(std::string id,
                             const Ice::Current &current) const {
  Arrive("ice_isA");
  return TargetAdapterICE::ice_isA(std::move(id), current);
}

// As Arrive may throw, the arguments below are stored only for calls that do not raise; a raising
// call leaves just its name.
int ScriptedTarget::LoadOutFile(std::string fileName, const Ice::Current &) {
  Arrive("LoadOutFile");
  std::lock_guard<std::mutex> guard(mutex);
  record.fileName = fileName;
  return script.status;
}

// The value is filled in whatever the status, so a script can pair a nonzero status with a
// plausible result.
int ScriptedTarget::GetProcessorID(int &processorId, const Ice::Current &) {
  Arrive("GetProcessorID");
  processorId = script.processorId;
  return script.status;
}

int ScriptedTarget::GetProcessorType(int &processorType, const Ice::Current &) {
  Arrive("GetProcessorType");
  processorType = script.targetType;
  return script.status;
}

int ScriptedTarget::GetLabel(std::string &label, const Ice::Current &) {
  Arrive("GetLabel");
  label = script.label;
  return script.status;
}

// Does its own recording instead of calling Arrive, because it waits on the same lock. The order
// is wait, initial failures, then answers. With typeFailuresFirst 1, earlierTypes {1250} and
// targetType 9316, the first call raises, the second gives 1250 and later ones give 9316.
int ScriptedTarget::GetType(int &targetType, const Ice::Current &) {
  std::unique_lock<std::mutex> lock(mutex);
  record.calls.push_back("GetType");
  if (script.typeWaitsForRead) {
    // Only a client that sent its read without waiting for this reply lets
    // it come (the second thread may even dispatch it first); the limit is a
    // safety net against a hang.
    typeSawRead = readArrived.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::find(record.calls.begin(), record.calls.end(),
                       "MemoryRead") != record.calls.end();
    });
  }
  if (typeFailures < script.typeFailuresFirst) {
    ++typeFailures;
    lock.unlock();
    // Ice passes this exception to the client as its own type, unlike the runtime_error of
    // RaiseIfFailing. It is thrown before an answer is taken, so no entry of earlierTypes is used
    // up.
    throw Ice::ObjectNotExistException(__FILE__, __LINE__);
  }
  // The index moves only while entries remain, then targetType is the answer for good.
  targetType = typeAnswers < script.earlierTypes.size()
                   ? script.earlierTypes[typeAnswers++]
                   : script.targetType;
  lock.unlock();
  RaiseIfFailing("GetType");
  // A nonzero typeStatus overrides the common status for this operation alone, so a type query can
  // be refused while memory calls succeed.
  return script.typeStatus != 0 ? script.typeStatus : script.status;
}

int ScriptedTarget::GetSiliconRevision(int &siliconRevision,
                                       const Ice::Current &) {
  Arrive("GetSiliconRevision");
  siliconRevision = script.siliconRevision;
  return script.status;
}

// Reports the full length as written even when the status is nonzero, and does not check length
// against the number of words received.
int ScriptedTarget::MemoryWrite(MemoryLocation location,
                                std::pair<const int *, const int *> data,
                                int length, int &writtenLength,
                                const Ice::Current &) {
  Arrive("MemoryWrite");
  std::lock_guard<std::mutex> guard(mutex);
  record.location = location;
  // Copies the words, since the pointer pair refers to memory that is valid only during the
  // dispatch.
  record.written.assign(data.first, data.second);
  record.length = length;
  writtenLength = length;
  return script.status;
}

// Answers the scripted words whatever length asks for, so a test can return too few or too many.
// Its Arrive call is what releases a waiting GetType.
int ScriptedTarget::MemoryRead(MemoryLocation location, int length,
                               MemoryWordSeq &data, int &readLength,
                               const Ice::Current &) {
  Arrive("MemoryRead");
  std::lock_guard<std::mutex> guard(mutex);
  record.location = location;
  record.length = length;
  data = script.readReply;
  readLength = length;
  return script.status;
}

// Every name gets the same scripted id; the name is only recorded.
int ScriptedTarget::GetRegisterId(std::string registerName, int &registerId,
                                  const Ice::Current &) {
  Arrive("GetRegisterId");
  std::lock_guard<std::mutex> guard(mutex);
  record.registerName = registerName;
  registerId = script.registerId;
  return script.status;
}

int ScriptedTarget::RegisterWrite(int registerId, int value,
                                  const Ice::Current &) {
  Arrive("RegisterWrite");
  std::lock_guard<std::mutex> guard(mutex);
  record.registerId = registerId;
  record.value = value;
  return script.status;
}

// Independent of RegisterWrite: the answer is the scripted value, not the one last written.
int ScriptedTarget::RegisterRead(int registerId, int &value,
                                 const Ice::Current &) {
  Arrive("RegisterRead");
  std::lock_guard<std::mutex> guard(mutex);
  record.registerId = registerId;
  value = script.registerValue;
  return script.status;
}

int ScriptedTarget::ModifyMemoryMap(MemoryLocationPair locations,
                                    const Ice::Current &) {
  Arrive("ModifyMemoryMap");
  std::lock_guard<std::mutex> guard(mutex);
  record.locations = locations;
  return script.status;
}

int ScriptedTarget::IsSimulator(bool &simulator, const Ice::Current &) {
  Arrive("IsSimulator");
  simulator = script.simulator;
  return script.status;
}

int ScriptedTarget::TargetPause(const Ice::Current &) {
  Arrive("TargetPause");
  return script.status;
}

int ScriptedTarget::TargetResume(const Ice::Current &) {
  Arrive("TargetResume");
  return script.status;
}

// Counts the type checks a client makes on the factory; the counter is mutable because Ice
// declares this method const.
bool ScriptedFactory::ice_isA(std::string id,
                              const Ice::Current &current) const {
  ++typeChecks;
  return TargetAdapterICEFactory::ice_isA(std::move(id), current);
}

std::shared_ptr<TargetAdapterICEPrx>
ScriptedFactory::GetTargetAdapter(std::string wanted, const Ice::Current &) {
  // The label is noted before it is compared, so unsuccessful lookups are listed too. A mismatch
  // yields a null proxy, not an exception.
  std::lock_guard<std::mutex> guard(mutex);
  asked.push_back(wanted);
  return wanted == label ? target : nullptr;
}

std::vector<std::string> ScriptedFactory::Asked() const {
  std::lock_guard<std::mutex> guard(mutex);
  return asked;
}

ServantPeer::ServantPeer(TargetScript script, bool targetAsFactory)
    : port(KarvelTest::PickFreePort()) {
  Ice::InitializationData init;
  init.properties = Ice::createProperties();
  init.properties->setProperty("Ice.Default.EncodingVersion", "1.0");
  // Scripted failures and vanishing clients are part of the tests.
  init.properties->setProperty("Ice.Warn.Dispatch", "0");
  init.properties->setProperty("Ice.Warn.Connections", "0");
  init.properties->setProperty("Peer.Endpoints",
                               KarvelTest::LoopbackEndpoint(port));
  // Ice's server pool has one thread by default. A GetType waiting there would keep the MemoryRead
  // it waits for from being dispatched until the limit ran out.
  if (script.typeWaitsForRead)
    init.properties->setProperty("Peer.ThreadPool.Size", "2");
  communicator = Ice::initialize(init);
  auto adapter = communicator->createObjectAdapter("Peer");

  // Copied first because the script is moved into the target on the next line, while the factory
  // still needs the label.
  const std::string label = script.label;
  target = std::make_shared<ScriptedTarget>(std::move(script));
  const Ice::Identity factoryId = Ice::stringToIdentity("TargetAdapterFactory");
  // Here no factory is created, so Factory() must not be used on such a peer.
  if (targetAsFactory) {
    adapter->add(target, factoryId);
  } else {
    // An unchecked cast sends no request, which matters as the adapter is not active yet. The
    // random identity means clients reach the target through the factory's proxy.
    auto targetProxy = Ice::uncheckedCast<TargetAdapterICEPrx>(
        adapter->add(target, Ice::stringToIdentity(Ice::generateUUID())));
    factory = std::make_shared<ScriptedFactory>(label, targetProxy);
    adapter->add(factory, factoryId);
  }
  // Activated last, so that no request can arrive before the servants are registered.
  adapter->activate();
}

ServantPeer::~ServantPeer() { Stop(); }

std::string ServantPeer::ClientConfig() const {
  return KarvelTest::ConfigBuilder().FactoryProxy(port).Text();
}

// Clearing the pointer makes a second call harmless, as when a test stops the peer and the
// destructor follows. The servants are held by members, so their records stay readable afterwards.
void ServantPeer::Stop() {
  if (!communicator)
    return;
  communicator->destroy();
  communicator = nullptr;
}

} // namespace KarvelClientTest
