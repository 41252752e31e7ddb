#pragma once
// The time axis of a graph: labels that never run into each other whatever the plot's width, and
// at least one on the plot whatever moment its range starts at.
#include <qcustomplot.h>

namespace graphcfg {

// Its step is never shorter than MinStep (in seconds), the span its widest label needs on the
// plot; the step is the next round one (seconds, minutes, hours, days) at or above it. Where no
// tick of that step has its whole label on the plot (a narrow plot, a step as long as the range),
// the axis gets one tick at the roundest time whose label does.
class TTimeTicker : public QCPAxisTickerDateTime {
public:
    double MinStep = 0;
    static double RoundStepAtLeast(double step);
    // The roundest time from lo to hi (seconds); the middle when no round one lies there.
    static double RoundestIn(double lo, double hi);

protected:
    double getTickStep(const QCPRange& range) override;
    QVector<double> createTickVector(double tickStep, const QCPRange& range) override;
};

// The pixels one label of the time axis takes: the widest of the labels now drawn and of the
// format at the range's start, and a gap of two characters.
int TimeLabelRoom(const QCPAxis& time, const QString& format);
// Fits the time axis' TTimeTicker to a plot plotWidth pixels wide: at most five ticks, never
// closer than labelRoom pixels. True when the ticker changed: the tick vectors are then stale.
bool FitTimeTicks(QCPAxis& time, int plotWidth, int labelRoom);
// Fits chart's bottom time axis (a TTimeTicker, whatever its format) after every layout pass.
void FitTimeAxisOnLayout(QCustomPlot* chart);

}  // namespace graphcfg
