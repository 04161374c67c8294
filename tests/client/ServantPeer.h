// SPDX-License-Identifier: MIT
// A plain Ice peer for the client role, in the test process on its own
// communicator and loopback port: a factory servant handing out one scripted
// TargetAdapterICE servant that records what it receives.
#ifndef KARVEL_TESTS_CLIENT_SERVANTPEER_H
#define KARVEL_TESTS_CLIENT_SERVANTPEER_H

#include "SyncTargetServant.h"

#include <Ice/Ice.h>
#include <TargetAdapterICE.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace KarvelClientTest {

/// What the scripted target answers. Set before the client is created.
struct TargetScript {
  std::string label = "CPU_1";
  int processorId = 0x21C80; // middle field 0x87, low field 16: type 8716
  int targetType = 8716;
  int siliconRevision = 3;
  bool simulator = true;
  Orvo::Mek::Wexen::MemoryWordSeq readReply; // MemoryRead's words
  int status = 0;                            // every status result
  int registerValue = 0;                     // RegisterRead's value
  int registerId = 0;                        // GetRegisterId's id
  // GetType's own status when not 0, as a channel that refuses answers -1.
  int typeStatus = 0;
  // GetType answers these in turn before it answers targetType.
  std::vector<int> earlierTypes;
  // Operations that raise whether or not Fail() was called.
  std::set<std::string> failing;
  // GetType raises this many times first.
  int typeFailuresFirst = 0;
  // GetType answers only once a MemoryRead has arrived (or after a safety
  // limit), and the peer dispatches on two threads so that it can arrive.
  bool typeWaitsForRead = false;
};

/// What the target received.
struct TargetRecord {
  std::vector<std::string> calls; // operation names in arrival order
  std::string fileName;
  Orvo::Mek::Wexen::MemoryLocation location{};
  Orvo::Mek::Wexen::MemoryWordSeq written;
  int length = 0;
  int registerId = 0;
  int value = 0;
  std::string registerName;
  Orvo::Mek::Wexen::MemoryLocationPair locations{};
};

class ScriptedTarget : public KarvelTest::SyncTargetServant {
public:
  explicit ScriptedTarget(TargetScript script) : script(std::move(script)) {}

  /// From now on every operation raises, as a broken server would.
  void Fail() { failing = true; }
  TargetRecord Record() const;
  std::vector<std::string> Calls() const { return Record().calls; }
  /// With typeWaitsForRead: whether a GetType saw its MemoryRead arrive.
  bool TypeSawRead() const;

  bool ice_isA(std::string id, const Ice::Current &current) const override;
  int LoadOutFile(std::string fileName, const Ice::Current &) override;
  int GetProcessorID(int &processorId, const Ice::Current &) override;
  int GetProcessorType(int &processorType, const Ice::Current &) override;
  int GetLabel(std::string &label, const Ice::Current &) override;
  int GetType(int &targetType, const Ice::Current &) override;
  int GetSiliconRevision(int &siliconRevision, const Ice::Current &) override;
  int MemoryWrite(Orvo::Mek::Wexen::MemoryLocation location,
                  std::pair<const int *, const int *> data, int length,
                  int &writtenLength, const Ice::Current &) override;
  int MemoryRead(Orvo::Mek::Wexen::MemoryLocation location, int length,
                 Orvo::Mek::Wexen::MemoryWordSeq &data, int &readLength,
                 const Ice::Current &) override;
  int GetRegisterId(std::string registerName, int &registerId,
                    const Ice::Current &) override;
  int RegisterWrite(int registerId, int value, const Ice::Current &) override;
  int RegisterRead(int registerId, int &value, const Ice::Current &) override;
  int ModifyMemoryMap(Orvo::Mek::Wexen::MemoryLocationPair locations,
                      const Ice::Current &) override;
  int IsSimulator(bool &simulator, const Ice::Current &) override;
  int TargetPause(const Ice::Current &) override;
  int TargetResume(const Ice::Current &) override;

private:
  /// Records the call, then raises when failing.
  void Arrive(const std::string &operation) const;
  void RaiseIfFailing(const std::string &operation) const;

  const TargetScript script;
  std::atomic<bool> failing{false};
  mutable std::mutex mutex;
  mutable std::condition_variable readArrived;
  mutable TargetRecord record;
  std::size_t typeAnswers = 0;
  int typeFailures = 0;
  bool typeSawRead = false;
};

/// The factory: the scripted target for its label, null for any other.
class ScriptedFactory : public Orvo::Mek::Wexen::TargetAdapterICEFactory {
public:
  ScriptedFactory(std::string label,
                  std::shared_ptr<Orvo::Mek::Wexen::TargetAdapterICEPrx> target)
      : label(std::move(label)), target(std::move(target)) {}

  bool ice_isA(std::string id, const Ice::Current &current) const override;
  std::shared_ptr<Orvo::Mek::Wexen::TargetAdapterICEPrx>
  GetTargetAdapter(std::string wanted, const Ice::Current &) override;

  int TypeChecks() const { return typeChecks; }
  std::vector<std::string> Asked() const;

private:
  const std::string label;
  const std::shared_ptr<Orvo::Mek::Wexen::TargetAdapterICEPrx> target;
  mutable std::atomic<int> typeChecks{0};
  mutable std::mutex mutex;
  std::vector<std::string> asked;
};

/// The peer process in miniature. With `targetAsFactory` the scripted target
/// itself sits under the identity "TargetAdapterFactory", so the client's
/// lookup finds an object of the wrong type.
class ServantPeer {
public:
  explicit ServantPeer(TargetScript script = {}, bool targetAsFactory = false);
  ~ServantPeer();
  ServantPeer(const ServantPeer &) = delete;
  ServantPeer &operator=(const ServantPeer &) = delete;

  int Port() const { return port; }
  /// Configuration text that points a client at this peer.
  std::string ClientConfig() const;
  ScriptedTarget &Target() { return *target; }
  ScriptedFactory &Factory() { return *factory; }
  /// Takes the peer off the network: later calls find nobody.
  void Stop();

private:
  int port;
  std::shared_ptr<Ice::Communicator> communicator;
  std::shared_ptr<ScriptedTarget> target;
  std::shared_ptr<ScriptedFactory> factory;
};

} // namespace KarvelClientTest

#endif // KARVEL_TESTS_CLIENT_SERVANTPEER_H
