// Every message box the station shows passes through here, which knows whether one
// is waiting for the operator. A box waits inside the action that showed it while
// the timers keep ticking; the operator's switches refuse to start meanwhile
// (operatorMayAct), so no handler ever runs inside another one that a box holds
// half-way, and the station is never left between two states.
#pragma once

#include <string>

#include "platform/controls.h"

namespace qx {

class WaitingDialogs final : public Dialogs {
 public:
  // shown: the boxes of the window or the recording stand-in; may be null.
  explicit WaitingDialogs(Dialogs* shown) : shown_(shown) {}

  void warning(const std::string& text, const std::string& caption) override {
    const Waiting w(waiting_);
    if (shown_ != nullptr) shown_->warning(text, caption);
  }
  void information(const std::string& text, const std::string& caption) override {
    const Waiting w(waiting_);
    if (shown_ != nullptr) shown_->information(text, caption);
  }
  // The help viewer is another program: nothing here waits for it.
  void openHelp(const std::string& fileName) override {
    if (shown_ != nullptr) shown_->openHelp(fileName);
  }

  bool boxWaiting() const { return waiting_ > 0; }

 private:
  // Boxes can nest (a timer tick may show one while another waits).
  struct Waiting {
    explicit Waiting(int& count) : count_(count) { ++count_; }
    ~Waiting() { --count_; }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    int& count_;
  };

  Dialogs* shown_;
  int waiting_ = 0;
};

}  // namespace qx
