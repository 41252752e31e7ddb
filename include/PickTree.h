#pragma once
// A tree that tells the operator's picks from the current-row changes it makes by itself: Qt makes
// the first row current when the focus arrives in a tree that has none (a focus handed on by a
// window that hid its focused control is no pick), and a refill that takes the current row away
// moves it to a neighbour. currentItemPicked carries every other change of the current row:
// a click, a drag, a key in the tree, and what the owner sets on the operator's word.
#include <QTreeWidget>

class QFocusEvent;

class TPickTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit TPickTree(QWidget* parent = nullptr);

    // Runs a refill of the rows: the changes of the current row it makes are no pick.
    template <class F>
    void Refill(F&& refill)
    {
        TQuiet quiet(FQuiet);
        refill();
    }

signals:
    void currentItemPicked(QTreeWidgetItem* current, QTreeWidgetItem* previous);

protected:
    void focusInEvent(QFocusEvent* e) override;

private:
    struct TQuiet {
        explicit TQuiet(int& depth) : Depth(depth) { ++Depth; }
        ~TQuiet() { --Depth; }
        TQuiet(const TQuiet&) = delete;
        TQuiet& operator=(const TQuiet&) = delete;
        int& Depth;
    };
    int FQuiet = 0;
};
