#include "TimeTicker.h"

#include <algorithm>
#include <cmath>

namespace graphcfg {

double TTimeTicker::RoundStepAtLeast(double step)
{
    static constexpr double kRound[] = {1,    2,    5,    10,    15,    30,    60,    120,   300,  600,
                                        900,  1800, 3600, 7200,  10800, 21600, 43200, 86400};
    for (double r : kRound)
        if (r >= step)
            return r;
    return std::ceil(step / 86400.0) * 86400.0;
}

double TTimeTicker::RoundestIn(double lo, double hi)
{
    // Days down to milliseconds: a zoomed plot may span less than a second.
    static constexpr double kRound[] = {86400, 43200, 21600, 10800, 7200, 3600, 1800, 900,  600,   300,   120,
                                        60,    30,    15,    10,    5,    2,    1,    0.5,  0.2,   0.1,   0.05,
                                        0.02,  0.01,  0.005, 0.002, 0.001};
    if (!(lo <= hi))
        return (lo + hi) / 2;
    for (double r : kRound) {
        const double t = std::ceil(lo / r) * r;
        if (t <= hi)
            return t;
    }
    return (lo + hi) / 2;
}

double TTimeTicker::getTickStep(const QCPRange& range)
{
    const double step = QCPAxisTickerDateTime::getTickStep(range);
    return step >= MinStep ? step : RoundStepAtLeast(MinStep);
}

QVector<double> TTimeTicker::createTickVector(double tickStep, const QCPRange& range)
{
    QVector<double> ticks = QCPAxisTickerDateTime::createTickVector(tickStep, range);
    // Where a label's whole text lies on the plot: half a label's room in from either end.
    const double half = std::min(MinStep, range.size()) / 2;
    const double lo = range.lower + half;
    const double hi = range.upper - half;
    for (double t : ticks)
        if (t >= lo && t <= hi)
            return ticks;
    // A step as long as the range leaves no tick or one at an end of the plot at some moments,
    // and its neighbours would not fit beside it: one tick, wholly on the plot, instead.
    return {RoundestIn(lo, hi)};
}

int TimeLabelRoom(const QCPAxis& time, const QString& format)
{
    const QFontMetrics fm(time.tickLabelFont());
    int widest = fm.horizontalAdvance(QCPAxisTickerDateTime::keyToDateTime(time.range().lower).toString(format));
    for (const QString& label : time.tickVectorLabels())
        for (const QString& line : label.split('\n'))
            widest = std::max(widest, fm.horizontalAdvance(line));
    return widest + fm.averageCharWidth() * 2;
}

bool FitTimeTicks(QCPAxis& time, int plotWidth, int labelRoom)
{
    auto* ticker = dynamic_cast<TTimeTicker*>(time.ticker().data());
    if (!ticker || labelRoom <= 0)
        return false;
    const double span = time.range().size();
    const double minStep = plotWidth > 0 && span > 0 ? span * labelRoom / plotWidth : 0;
    const int count = std::clamp(std::max(plotWidth, 1) / labelRoom, 1, 5);
    if (count == ticker->tickCount() && minStep == ticker->MinStep)
        return false;
    ticker->setTickCount(count);
    ticker->MinStep = minStep;
    return true;
}

void FitTimeAxisOnLayout(QCustomPlot* chart)
{
    QObject::connect(chart, &QCustomPlot::afterLayout, chart, [chart] {
        QCPAxis* time = chart->xAxis;
        auto* ticker = dynamic_cast<TTimeTicker*>(time->ticker().data());
        if (!ticker || !FitTimeTicks(*time, time->axisRect()->width(), TimeLabelRoom(*time, ticker->dateTimeFormat())))
            return;
        // The tick vectors of the pass now drawing.
        for (int i = 0; i < chart->axisRectCount(); ++i)
            chart->axisRect(i)->update(QCPLayoutElement::upPreparation);
    });
}

}  // namespace graphcfg
