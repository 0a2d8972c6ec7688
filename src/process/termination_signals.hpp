// SIGTERM, SIGINT, SIGHUP and SIGQUIT turned into bytes on a pipe, for the event loop to read:
// the program can then end its running command before it exits. One instance at a time.
#pragma once

namespace server_setup::process {

class TerminationSignals {
  public:
    TerminationSignals();   // installs the handlers
    ~TerminationSignals();  // puts the previous handlers back
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    int descriptor() const { return read_end_; }  // readable once a signal has come
    // The signal that came first of those not yet taken, or 0 when none is waiting.
    int take();

  private:
    int read_end_;
};

// The exit status of a program that a signal told to end: 128 and its number, as shells report.
inline int exit_status_for(int signal) {
    return 128 + signal;
}

}  // namespace server_setup::process
