// What the character error rate programs share: the comparison of the text sent
// with what a receiver printed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace qx::bench {

// Edit distance from `sent` to the best-matching stretch of `decoded`: decoded
// characters before and after that stretch are free (the receiver prints the idle
// symbols around the text too, and a hop of delay).
inline std::size_t alignedErrors(const std::string& sent, const std::string& decoded) {
  std::vector<std::size_t> prev(decoded.size() + 1, 0), cur(decoded.size() + 1);
  for (std::size_t i = 1; i <= sent.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= decoded.size(); ++j) {
      const std::size_t substitute = prev[j - 1] + (sent[i - 1] == decoded[j - 1] ? 0 : 1);
      cur[j] = std::min({substitute, prev[j] + 1, cur[j - 1] + 1});
    }
    std::swap(prev, cur);
  }
  return *std::min_element(prev.begin(), prev.end());
}

}  // namespace qx::bench
