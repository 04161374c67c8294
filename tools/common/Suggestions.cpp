// SPDX-License-Identifier: MIT
#include "common/Suggestions.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace KarvelTool {
namespace {

std::string Lower(std::string text) {
  for (char &c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Edits (insert, delete, replace) that turn one name into the other.
std::size_t Distance(const std::string &a, const std::string &b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

} // namespace

bool SameButCase(const std::string &a, const std::string &b) {
  return a != b && Lower(a) == Lower(b);
}

std::vector<std::string> CloseNames(const std::string &name,
                                    const std::vector<std::string> &known,
                                    std::size_t edits) {
  std::vector<std::string> sameCase;
  std::vector<std::pair<std::size_t, std::string>> close;
  for (const std::string &candidate : known) {
    if (candidate == name || candidate.empty())
      continue;
    const std::size_t distance = Distance(Lower(candidate), Lower(name));
    if (SameButCase(candidate, name))
      sameCase.push_back(candidate);
    else if (distance <= edits)
      close.emplace_back(distance, candidate);
  }
  if (!sameCase.empty())
    return sameCase;
  // The closest first; among equals, the order of `known`.
  std::stable_sort(
      close.begin(), close.end(),
      [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<std::string> names;
  for (const auto &entry : close)
    names.push_back(entry.second);
  return names;
}

std::string DidYouMean(const std::vector<std::string> &names) {
  // A few are a hint; more would be a listing.
  const std::size_t shown = std::min<std::size_t>(names.size(), 3);
  std::string text;
  for (std::size_t i = 0; i < shown; ++i)
    text += (i == 0           ? "did you mean "
             : i + 1 == shown ? " or "
                              : ", ") +
            names[i];
  return text.empty() ? text : text + "?";
}

} // namespace KarvelTool
