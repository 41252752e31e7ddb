/*
 * Polls the units' connection states on a timer and repaints when they differ from those last
 * seen. Start takes the baseline that Check compares with, and Stop drops it.
 */
#include "UnitWatch.h"

#include "IONodeData.h"
#include "LinkData.h"

#include <QTimer>

namespace screens {

int UnitStateOf(const TIONodeData* rec)
{
    const TLinkData* link = rec ? rec->LinkData : nullptr;
    return link && link->State ? LinkLoadInt(link->State) : 0;
}

TUnitWatch::TUnitWatch(QObject* owner, std::function<std::vector<int>()> states, std::function<void()> repaint,
                       int periodMs)
    : m_states(std::move(states)), m_repaint(std::move(repaint)), m_timer(new QTimer(owner))
{
    m_timer->setInterval(periodMs);
    QObject::connect(m_timer, &QTimer::timeout, owner, [this] { Check(); });
}

void TUnitWatch::Start()
{
    m_shown = m_states();
    m_timer->start();
}

void TUnitWatch::Stop()
{
    m_timer->stop();
    m_shown.clear();
}

bool TUnitWatch::Active() const { return m_timer->isActive(); }

bool TUnitWatch::Check()
{
    std::vector<int> now = m_states();
    // Lengths count too: {1, 1} against {1} differs, so an added row repaints.
    if (now == m_shown)
        return false;
    // Stored before the repaint, so one change repaints once.
    m_shown = std::move(now);
    if (m_repaint)
        m_repaint();
    return true;
}

}  // namespace screens
