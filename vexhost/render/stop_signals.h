// How a render ends on a signal that asks a program to stop (SIGINT from
// Ctrl-C, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM,
// SIGVTALRM, SIGPROF, SIGXCPU): at once, also in a read of a standard input
// that sends nothing, removing its temporary files, with exit code 128 + the
// signal's number; only while the finished files move into place is the
// signal held, and looked at before the moves, so that no move is cut in
// half. Signals ignored when vexhost started stay ignored. SIGXFSZ (a file
// past the size limit, `ulimit -f`) is ignored meanwhile: the write that goes
// past fails (EFBIG) and the render ends in words.
#pragma once

#include <string>
#include <vector>

namespace vexhost {

// The handlers live as long as this object; the previous ones come back
// afterwards. One at a time.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The temporary files a signal removes from now on; a signal that came
    // while it was held ends the render now.
    void Temps(const std::vector<std::string>& paths);
    // From here on a signal is only noted, for Caught().
    void Defer();

    // The signal that came, or 0.
    static int Caught();
    // "SIGTERM".
    static const char* Name(int signal);

private:
    struct Saved;
    Saved* m_saved;
    std::vector<std::string> m_paths;
    std::vector<const char*> m_temps;
};

}  // namespace vexhost
