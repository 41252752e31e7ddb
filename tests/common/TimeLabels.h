#pragma once
// The tick labels of a time axis as a reader sees them on the plot between left and right
// (pixels): at least one whole label, and between two neighbours at least the gap the axis keeps
// free (two average characters of its font, less a pixel for the rounding of tick positions).
#include <qcustomplot.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

inline void ExpectTimeLabelsStandApart(const QCPAxis* time, double left, double right)
{
    const QFontMetrics fm(time->tickLabelFont());
    const QVector<double> ticks = time->tickVector();
    const QVector<QString> labels = time->tickVectorLabels();
    // Each label's extent, centred on its tick.
    std::vector<std::pair<double, double>> spans;
    std::vector<int> shown;
    for (int t = 0; t < int(ticks.size()); ++t) {
        const double x = time->coordToPixel(ticks[t]);
        if (x < left || x > right)
            continue;
        const double half = fm.horizontalAdvance(labels[t]) / 2.0;
        spans.emplace_back(x - half, x + half);
        shown.push_back(t);
    }
    EXPECT_GE(spans.size(), 1u) << "plot of " << right - left << " px";
    const double gap = 2.0 * fm.averageCharWidth() - 1.0;
    for (size_t t = 1; t < spans.size(); ++t)
        EXPECT_GE(spans[t].first - spans[t - 1].second, gap)
            << labels[shown[t - 1]].toStdString() << " " << labels[shown[t]].toStdString();
}
