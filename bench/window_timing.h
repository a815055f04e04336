#pragma once
// What the window benchmarks share: letting the event loop settle, and
// figures kept as every run's milliseconds, printed as best and median.

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace tolvane::bench {

inline void Settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

struct Figure {
    std::vector<double> ms;
    void Add(double value) { ms.push_back(value); }
    double Best() const { return *std::min_element(ms.begin(), ms.end()); }
    double Median() const {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

inline void PrintFigure(const char* what, const Figure& figure, int width = 58) {
    std::printf("%-*s best %8.2f ms, median %8.2f ms\n", width, what, figure.Best(),
                figure.Median());
}

inline double Ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

}  // namespace tolvane::bench
