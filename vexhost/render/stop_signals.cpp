#include "render/stop_signals.h"

#include <csignal>
#include <cstring>
#include <iterator>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vexhost {

namespace {

// The signals that end a render, each with its exit code 128 + its number
// (130 for SIGINT, 143 for SIGTERM).
struct StopSignal {
    int number;
    const char* name;
};
constexpr StopSignal kStopSignals[] = {
    {SIGINT, "SIGINT"},       {SIGTERM, "SIGTERM"},
#ifndef _WIN32
    {SIGHUP, "SIGHUP"},       {SIGQUIT, "SIGQUIT"}, {SIGPIPE, "SIGPIPE"},
    {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGXCPU, "SIGXCPU"},
#endif
};

const char* SignalName(int signal) {
    for (const StopSignal& s : kStopSignals)
        if (s.number == signal) return s.name;
    return "a signal";
}

// The signal that asked the render to stop, or 0. While g_atOnce is set (all
// but the moves into place at the end), the handler itself removes the
// temporary files named in g_temps and ends vexhost: a read of a standard
// input that stalls, or a write to a pipe that does not drain, ends at once.
// Otherwise it only sets g_signal, which the render looks at between blocks
// and before the moves.
volatile std::sig_atomic_t g_signal = 0;
volatile std::sig_atomic_t g_atOnce = 0;
const char* const* volatile g_temps = nullptr;
volatile size_t g_tempCount = 0;

#ifndef _WIN32
void WriteError(const char* text) {
    size_t length = std::strlen(text);
    while (length > 0) {
        const ssize_t n = write(2, text, length);
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}
#endif

extern "C" void OnStopSignal(int signal) {
    g_signal = signal;
#ifndef _WIN32
    if (!g_atOnce) return;
    const char* const* temps = g_temps;
    for (size_t k = 0; temps && k < g_tempCount; ++k) unlink(temps[k]);
    WriteError("vexhost render: interrupted by ");
    WriteError(SignalName(signal));
    WriteError("; the unfinished output files are removed\n");
    _exit(128 + signal);
#endif
}

}  // namespace

struct StopSignals::Saved {
#ifdef _WIN32
    void (*old[std::size(kStopSignals)])(int) = {};
#else
    struct sigaction old[std::size(kStopSignals)] = {};
#endif
    void (*size)(int) = SIG_DFL;
};

// The stop signals go to OnStopSignal (without restarting a read or a write
// they interrupt).
StopSignals::StopSignals() : m_saved(new Saved) {
    g_signal = 0;
    g_tempCount = 0;
    g_temps = nullptr;
    for (size_t k = 0; k < std::size(kStopSignals); ++k) {
        const int number = kStopSignals[k].number;
#ifdef _WIN32
        m_saved->old[k] = std::signal(number, OnStopSignal);
        if (m_saved->old[k] == SIG_IGN) std::signal(number, SIG_IGN);
#else
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigfillset(&action.sa_mask);
        sigaction(number, &action, &m_saved->old[k]);
        if (m_saved->old[k].sa_handler == SIG_IGN) sigaction(number, &m_saved->old[k], nullptr);
#endif
    }
#ifdef SIGXFSZ
    m_saved->size = std::signal(SIGXFSZ, SIG_IGN);
#endif
    g_atOnce = 1;
}

StopSignals::~StopSignals() {
    g_atOnce = 0;
    for (size_t k = 0; k < std::size(kStopSignals); ++k) {
#ifdef _WIN32
        std::signal(kStopSignals[k].number, m_saved->old[k] == SIG_ERR ? SIG_DFL : m_saved->old[k]);
#else
        sigaction(kStopSignals[k].number, &m_saved->old[k], nullptr);
#endif
    }
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, m_saved->size == SIG_ERR ? SIG_DFL : m_saved->size);
#endif
    g_tempCount = 0;
    g_temps = nullptr;
    delete m_saved;
}

void StopSignals::Temps(const std::vector<std::string>& paths) {
    g_atOnce = 0;
    m_paths = paths;
    m_temps.clear();
    for (const std::string& p : m_paths) m_temps.push_back(p.c_str());
    g_temps = m_temps.data();
    g_tempCount = m_temps.size();
    g_atOnce = 1;
    if (g_signal != 0) OnStopSignal(g_signal);
}

void StopSignals::Defer() {
    g_atOnce = 0;
}

int StopSignals::Caught() {
    return g_signal;
}

const char* StopSignals::Name(int signal) {
    return SignalName(signal);
}

}  // namespace vexhost
