// SPDX-License-Identifier: MIT
// "Did you mean": the names a mistyped one was probably meant to be, for
// registers, commands and CPU labels alike.
#ifndef KARVEL_TOOLS_COMMON_SUGGESTIONS_H
#define KARVEL_TOOLS_COMMON_SUGGESTIONS_H

#include <cstddef>
#include <string>
#include <vector>

namespace KarvelTool {

/// The names of `known` that differ from `name` only in case, or else by at
/// most `edits` edits (insert, delete, replace) ignoring case; `name` itself
/// is left out. The closest come first.
std::vector<std::string> CloseNames(const std::string &name,
                                    const std::vector<std::string> &known,
                                    std::size_t edits = 1);

/// "did you mean A, B or C?" for the first three of `names`; empty for
/// none.
std::string DidYouMean(const std::vector<std::string> &names);

/// True when two names differ only in case.
bool SameButCase(const std::string &a, const std::string &b);

} // namespace KarvelTool

#endif // KARVEL_TOOLS_COMMON_SUGGESTIONS_H
