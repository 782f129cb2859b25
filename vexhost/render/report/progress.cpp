/*
 * Draws a bar over one terminal line, redrawing from a carriage return, and blanks it at the end;
 * Update decides whether a bar is worth showing, and Finish acts only if one was.
 */
#include "render/report/progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace vexhost {

void Progress::Update(int64_t done) {
    // Only every 64th call reads the clock.
    if (!m_enabled || ++m_calls % 64 != 0) return;
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - m_start).count();
    const double fraction = std::min(1.0, static_cast<double>(done) / m_total);
    if (!m_shown) {
        // Elapsed time over fraction estimates the whole: 1.2 s at 0.5 gives 2.4 s and no bar, at
        // 0.3 it gives 4 s.
        if (elapsed < 1.0 || fraction <= 0 || elapsed / fraction < 3.0) return;
        m_shown = true;
    }
    if (std::chrono::duration<double>(now - m_drawn).count() < 0.1) return;
    m_drawn = now;
    const int width = 30;
    const int filled = static_cast<int>(fraction * width);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(width - filled), '.');
    const double left = fraction > 0 ? elapsed / fraction - elapsed : 0;
    std::fprintf(stderr, "\rrendering [%s] %3d%%  %.0f s left ", bar.c_str(),
                 static_cast<int>(fraction * 100), left);
    std::fflush(stderr);
}

void Progress::Finish() {
    if (!m_shown) return;
    std::fprintf(stderr, "\r%60s\r", "");
    std::fflush(stderr);
    m_shown = false;
}

}  // namespace vexhost
