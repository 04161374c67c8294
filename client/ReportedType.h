// SPDX-License-Identifier: MIT
// The target type a trace tool was last told, which bounds every transfer
// its client makes.
#ifndef KARVEL_CLIENT_REPORTEDTYPE_H
#define KARVEL_CLIENT_REPORTEDTYPE_H

#include <Karvel/TargetRules.h>

namespace Orvo {
namespace Mek {
namespace Wexen {

/// The target type last returned to the caller by GetType (its answer, or
/// 0 when the query failed): the type the caller sizes its buffers by.
/// Nothing else changes it. A memory operation whose own query answers T
/// admits its transfer only when TransferSize(T, length) is not larger than
/// TransferSize(remembered, length); otherwise it returns -1 and moves
/// nothing. Before any GetType nothing bounds a transfer.
///
///   told by GetType         operation's query   result
///   nothing yet             any T               through, by T
///   9316                    9316 or 9716        through
///   9316                    1200                through, fewer words
///   9316, a read at 1200    9316                through (1200 never told)
///   1250                    9316, length 4      -1, nothing moved
///   1250                    9316, length 1      through (one word)
///   0 (failed query)        9316, length 4      -1, nothing moved
///   9316, then 1250         9316                -1 (last told 1250)
///
/// So a type that grew since the caller asked never overruns its buffer,
/// and a read sized for the type it was last told is never refused. Also
/// in docs/client-rules.md.
struct ReportedType {
  bool known = false;
  int type = 0;

  /// Whether a transfer of `length` units sized by `answer` fits.
  bool Admits(int answer, int length) const {
    return !known || Karvel::TransferSize(answer, length) <=
                         Karvel::TransferSize(type, length);
  }
  void Note(int told) {
    known = true;
    type = told;
  }
};

} // namespace Wexen
} // namespace Mek
} // namespace Orvo

#endif // KARVEL_CLIENT_REPORTEDTYPE_H
