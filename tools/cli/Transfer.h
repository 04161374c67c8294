// SPDX-License-Identifier: MIT
// Memory transfers of any length, split into calls whose words fit one Ice
// message, with a progress bar on a terminal for the long ones.
#ifndef KARVEL_TOOLS_CLI_TRANSFER_H
#define KARVEL_TOOLS_CLI_TRANSFER_H

#include <Karvel/TargetAdapter.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace KarvelCli {

/// The part of an Ice message that is not words: header, encapsulation,
/// location and lengths, with room to spare.
constexpr std::uint64_t MessageOverheadBytes = 4096;

/// The largest word array of one call, even when the message limit admits
/// more: larger calls only cost more to fault in and copy, at both ends.
constexpr std::uint64_t LargestCallBytes = 1u << 20;

/// When a large call fails with -1, its range is tried again in calls of
/// this many bytes, to tell a refused size from a refused range.
constexpr std::uint32_t PartBytes = 32 * 1024;

/// On a terminal, a transfer above this many bytes shows a progress bar from
/// the start, and any other once it has run ProgressAfterSeconds.
constexpr std::uint64_t ProgressThresholdBytes = 4u << 20;
constexpr double ProgressAfterSeconds = 1.0;

/// Units per call for a message limit of `messageBytes` (0: no limit), at
/// most LargestCallBytes of them: a whole number of words, so every call but
/// the last fills its words.
std::uint32_t ChunkUnits(int type, std::uint64_t messageBytes);

/// One call of a transfer that the target did not complete.
struct TransferFailure {
  int status = 0;
  int address = 0;
  std::uint32_t units = 0;
  std::uint32_t bytes = 0; // the call's word array
  /// The same range went through in calls of PartBytes: only the call's
  /// size was refused.
  bool fitsInParts = false;
  /// The transfer was stopped by the user (Ctrl-C) before this call.
  bool interrupted = false;
  /// Why the call failed when the connection is gone (see
  /// TransferRequest::lostLink); empty otherwise.
  std::string lostLink;
};

/// Asked after a call answered -1 and before the transfer calls again, with
/// the time the last call was answered: non-empty, the reason, when the
/// connection to the debugger is lost.
using LinkCheck = std::function<std::string(
    std::chrono::steady_clock::time_point lastAnswer)>;

struct TransferRequest {
  int type = 0;
  int address = 0;
  std::uint64_t units = 0;
  unsigned short page = 0;
  std::uint64_t messageBytes = 0;
  bool progress = false; // draw a bar (if long enough) on standard error
  /// Set by a stop signal: the transfer ends before its next call.
  const std::atomic<bool> *interrupt = nullptr;
  /// Told once when the debugger refused a call's size and the transfer goes
  /// on in smaller calls of `bytes`.
  std::function<void(std::uint32_t refused, std::uint32_t bytes)> smaller;
  /// More adapters of the same CPU. With some, up to one call per adapter is
  /// in flight, each adapter making one at a time, and the results still
  /// reach the sink (and the words leave the source) in address order. A
  /// failed call ends the overlap: the transfer goes on from it one call at
  /// a time on the first adapter.
  std::vector<Orvo::Mek::Wexen::TargetAdapter *> lanes;
  /// With a lost connection a failed call is neither made again in smaller
  /// calls nor alone: each attempt would wait out the library's own
  /// reconnection first. The transfer ends with the reason instead.
  LinkCheck lostLink;
  /// When the transfer began: the last answer before its first call.
  std::chrono::steady_clock::time_point started =
      std::chrono::steady_clock::now();
};

/// Receives the words of each call in order and the units they hold; a
/// non-empty result stops the transfer with that message.
using WordSink = std::function<std::string(const std::vector<int> &words,
                                           std::uint32_t units)>;
/// Fills every word of a call of `units` units, `offset` units from the
/// start of the transfer: the buffer is reused, and holds an earlier call's
/// words until then. A call made again in smaller parts asks again for
/// the same offset.
using WordSource = std::function<std::string(
    std::vector<int> &words, std::uint32_t units, std::uint64_t offset)>;

/// Reads `request.units` units call by call. A call whose size alone the
/// debugger refused (its range goes through in parts) is made again in
/// smaller calls, as are the ones after it, unless `request.lostLink` finds
/// the connection lost. False when a call fails (see
/// `failure`), the transfer is interrupted, or the sink stops it (see
/// `error`).
bool ReadMemory(Orvo::Mek::Wexen::TargetAdapter &adapter,
                const TransferRequest &request, const WordSink &sink,
                TransferFailure &failure, std::string &error);

/// Writes `request.units` units call by call, as ReadMemory reads them.
bool WriteMemory(Orvo::Mek::Wexen::TargetAdapter &adapter,
                 const TransferRequest &request, const WordSource &source,
                 TransferFailure &failure, std::string &error);

/// True when `units` units from `address` run past 0xffffffff.
bool Wraps(int address, std::uint64_t units);

/// The bar drawn for `done` of `total` bytes after `seconds`, e.g.
/// "[#####               ]  25%  1.0 of 4.0 MiB  2.0 MiB/s  0:02 left".
/// The share is rounded down: 100% only when all is done. Rate and time
/// left show once some time has passed.
std::string ProgressLine(std::uint64_t done, std::uint64_t total,
                         double seconds = 0);

} // namespace KarvelCli

#endif // KARVEL_TOOLS_CLI_TRANSFER_H
