// SPDX-License-Identifier: MIT
#include "client/PipelinedRead.h"

#include "log/LogCall.h"

namespace Orvo {
namespace Mek {
namespace Wexen {

void LogTypeAnswer(int targetType) {
  Karvel::Log::Line(Karvel::Log::FromLevel3, Karvel::Log::MarkMessage,
                    "Karvel: got type  %d", targetType);
}

} // namespace Wexen
} // namespace Mek
} // namespace Orvo
