#pragma once
// A running screen shows the rows of a unit that is not connected in grey. Its rows are
// repainted when samples arrive, but a unit whose link is lost brings none: its connection
// state is watched on its own, so the rows do not keep the live colour after the last read.
#include <functional>
#include <memory>
#include <vector>

class QObject;
class QTimer;
struct TIONodeData;

namespace screens {

// The connection state word of the tag's unit (1 connected); 0 when unknown.
int UnitStateOf(const TIONodeData* rec);

class TUnitWatch {
public:
    // states: the connection states of the rows' units, in row order; repaint: repaints the list.
    TUnitWatch(QObject* owner, std::function<std::vector<int>()> states, std::function<void()> repaint,
               int periodMs = 250);
    // From now on, while running: the states as they are now count as shown.
    void Start();
    void Stop();
    bool Active() const;
    // One look: repaints when a state differs from the one last shown; true then.
    bool Check();

private:
    std::function<std::vector<int>()> m_states;
    std::function<void()> m_repaint;
    std::vector<int> m_shown;
    QTimer* m_timer = nullptr;
};

// The watch over a screen's rows, each naming its tag's record through field.
template <typename Row>
std::unique_ptr<TUnitWatch> WatchUnits(QObject* owner, const std::vector<Row*>& rows, TIONodeData* Row::*field,
                                       std::function<void()> repaint)
{
    return std::make_unique<TUnitWatch>(
        owner,
        [&rows, field] {
            std::vector<int> states;
            states.reserve(rows.size());
            for (const Row* r : rows)
                states.push_back(UnitStateOf(r->*field));
            return states;
        },
        std::move(repaint));
}

}  // namespace screens
