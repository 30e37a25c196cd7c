// What the benchmarks share: the thread's own CPU time, for figures that must not
// count what other processes on the machine take, and a received-text box that
// keeps nothing, so that a hop's own work is what is timed.
#pragma once

#include <time.h>

#include <string>

#include "platform/virtual/virtual_controls.h"

namespace qx::bench {

inline double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

class DiscardingTextBox : public VirtualTextBox {
 public:
  using VirtualTextBox::VirtualTextBox;
  void setSelText(const std::string&) override {}
};

}  // namespace qx::bench
