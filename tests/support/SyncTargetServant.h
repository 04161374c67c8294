// SPDX-License-Identifier: MIT
// A TargetAdapterICE servant written as plain synchronous operations, the way
// a peer without queued calls would write it: each asynchronous dispatch of
// the interface answers at once from the operation of the same name.
#ifndef KARVEL_TESTS_SUPPORT_SYNCTARGETSERVANT_H
#define KARVEL_TESTS_SUPPORT_SYNCTARGETSERVANT_H

#include <Ice/Ice.h>
#include <TargetAdapterICE.h>

#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace KarvelTest {

class SyncTargetServant : public Orvo::Mek::Wexen::TargetAdapterICE {
public:
  using MemoryLocation = Orvo::Mek::Wexen::MemoryLocation;
  using MemoryLocationPair = Orvo::Mek::Wexen::MemoryLocationPair;
  using MemoryWordSeq = Orvo::Mek::Wexen::MemoryWordSeq;
  using Words = std::pair<const int *, const int *>;
  using Failure = std::function<void(std::exception_ptr)>;

  virtual int LoadOutFile(std::string fileName, const Ice::Current &) = 0;
  virtual int GetProcessorID(int &processorId, const Ice::Current &) = 0;
  virtual int GetProcessorType(int &processorType, const Ice::Current &) = 0;
  virtual int GetLabel(std::string &label, const Ice::Current &) = 0;
  virtual int GetType(int &targetType, const Ice::Current &) = 0;
  virtual int GetSiliconRevision(int &siliconRevision,
                                 const Ice::Current &) = 0;
  virtual int MemoryWrite(MemoryLocation location, Words data, int length,
                          int &writtenLength, const Ice::Current &) = 0;
  virtual int MemoryRead(MemoryLocation location, int length,
                         MemoryWordSeq &data, int &readLength,
                         const Ice::Current &) = 0;
  virtual int GetRegisterId(std::string registerName, int &registerId,
                            const Ice::Current &) = 0;
  virtual int RegisterWrite(int registerId, int value,
                            const Ice::Current &) = 0;
  virtual int RegisterRead(int registerId, int &value,
                           const Ice::Current &) = 0;
  virtual int ModifyMemoryMap(MemoryLocationPair locations,
                              const Ice::Current &) = 0;
  virtual int IsSimulator(bool &simulator, const Ice::Current &) = 0;
  virtual int TargetPause(const Ice::Current &) = 0;
  virtual int TargetResume(const Ice::Current &) = 0;

  // An exception of an operation leaves the dispatch, which Ice sends back
  // as it would a synchronous servant's.
  void LoadOutFileAsync(std::string fileName, std::function<void(int)> response,
                        Failure, const Ice::Current &current) final {
    response(LoadOutFile(std::move(fileName), current));
  }
  void GetProcessorIDAsync(std::function<void(int, int)> response, Failure,
                           const Ice::Current &current) final {
    int value = 0;
    const int result = GetProcessorID(value, current);
    response(result, value);
  }
  void GetProcessorTypeAsync(std::function<void(int, int)> response, Failure,
                             const Ice::Current &current) final {
    int value = 0;
    const int result = GetProcessorType(value, current);
    response(result, value);
  }
  void GetLabelAsync(std::function<void(int, const std::string &)> response,
                     Failure, const Ice::Current &current) final {
    std::string label;
    const int result = GetLabel(label, current);
    response(result, label);
  }
  void GetTypeAsync(std::function<void(int, int)> response, Failure,
                    const Ice::Current &current) final {
    int value = 0;
    const int result = GetType(value, current);
    response(result, value);
  }
  void GetSiliconRevisionAsync(std::function<void(int, int)> response, Failure,
                               const Ice::Current &current) final {
    int value = 0;
    const int result = GetSiliconRevision(value, current);
    response(result, value);
  }
  void MemoryWriteAsync(MemoryLocation location, Words data, int length,
                        std::function<void(int, int)> response, Failure,
                        const Ice::Current &current) final {
    int written = 0;
    const int result = MemoryWrite(location, data, length, written, current);
    response(result, written);
  }
  void MemoryReadAsync(MemoryLocation location, int length,
                       std::function<void(int, const Words &, int)> response,
                       Failure, const Ice::Current &current) final {
    MemoryWordSeq data;
    int read = 0;
    const int result = MemoryRead(location, length, data, read, current);
    response(result, {data.data(), data.data() + data.size()}, read);
  }
  void GetRegisterIdAsync(std::string registerName,
                          std::function<void(int, int)> response, Failure,
                          const Ice::Current &current) final {
    int id = 0;
    const int result = GetRegisterId(std::move(registerName), id, current);
    response(result, id);
  }
  void RegisterWriteAsync(int registerId, int value,
                          std::function<void(int)> response, Failure,
                          const Ice::Current &current) final {
    response(RegisterWrite(registerId, value, current));
  }
  void RegisterReadAsync(int registerId, std::function<void(int, int)> response,
                         Failure, const Ice::Current &current) final {
    int value = 0;
    const int result = RegisterRead(registerId, value, current);
    response(result, value);
  }
  void ModifyMemoryMapAsync(MemoryLocationPair locations,
                            std::function<void(int)> response, Failure,
                            const Ice::Current &current) final {
    response(ModifyMemoryMap(locations, current));
  }
  void IsSimulatorAsync(std::function<void(int, bool)> response, Failure,
                        const Ice::Current &current) final {
    bool simulator = false;
    const int result = IsSimulator(simulator, current);
    response(result, simulator);
  }
  void TargetPauseAsync(std::function<void(int)> response, Failure,
                        const Ice::Current &current) final {
    response(TargetPause(current));
  }
  void TargetResumeAsync(std::function<void(int)> response, Failure,
                         const Ice::Current &current) final {
    response(TargetResume(current));
  }
};

} // namespace KarvelTest

#endif // KARVEL_TESTS_SUPPORT_SYNCTARGETSERVANT_H
