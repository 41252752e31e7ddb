#pragma once
// The panel's vector page: a painted stage of 140 x 40 scaled to the widget, with a time line, a
// large value, a unit and a bottom strip, driven by the variables the panel sets.
#include "ClsValueList.h"

#include <QWidget>

#include <functional>
#include <map>
#include <string>

namespace panel {

class TPanelMovie : public QWidget {
    Q_OBJECT
public:
    explicit TPanelMovie(QWidget* parent);

    // "txtTime", "txtValue", "txtUnit" take texts; "BottomColor" takes "0x" + RRGGBB.
    void SetVariable(const std::string& name, const std::string& value);
    std::string GetVariable(const std::string& name) const;
    // The stage's background as RRGGBB.
    void SetBackgroundColor(int rrggbb);
    int BackgroundColor() const { return m_background; }

    // Left press: the panel window is moved first, then the press reaches the movie.
    std::function<void(QMouseEvent*)> OnMoveWindow;
    std::function<void()> OnMouseDown;
    std::function<bool(const QDropEvent*)> AcceptDrop;
    std::function<void()> Drop;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    std::map<std::string, std::string> m_vars;
    int m_background = 0x444444;
};

// RRGGBB of a "0x..." text; fallback when it is none.
int MovieColor(const std::string& text, int fallback);

}  // namespace panel
