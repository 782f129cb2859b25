// render/report/: what `vexhost render` tells: the progress bar on a
// terminal (progress.h), the summary, the warnings and the sleep message
// (summary.h), and the plot's picture (plot.h). It may include everything
// of render/ below render.cpp; nothing of render/ includes it but render.cpp.
#pragma once

#include <chrono>
#include <cstdint>

namespace vexhost {

// A progress bar on standard error, drawn only once the work has run for a
// second and looks set to take a few more.
class Progress {
public:
    Progress(bool enabled, int64_t total)
        : m_enabled(enabled && total > 0),
          m_total(std::max<int64_t>(total, 1)),
          m_start(std::chrono::steady_clock::now()) {}
    ~Progress() { Finish(); }

    void Update(int64_t done);
    void Finish();

private:
    bool m_enabled;
    int64_t m_total;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_drawn{};
    int64_t m_calls = 0;
    bool m_shown = false;
};

}  // namespace vexhost
