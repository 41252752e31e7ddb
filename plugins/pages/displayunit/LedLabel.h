#pragma once
// An LED text label: each character is drawn as a 7- or 16-segment cell in lit segments over
// unlit ones; a dot lights the point of the cell before it, a colon its own two points.
#include <QColor>
#include <QWidget>

#include <string>
#include <vector>

namespace qpx {

class TLedLabel : public QWidget {
    Q_OBJECT
public:
    explicit TLedLabel(QWidget* parent = nullptr);

    void SetText(const std::string& text);
    const std::string& Text() const { return FText; }
    // Segment lengths (horizontal, vertical) and stroke thickness in pixels.
    void SetSegments(int width, int height, int thickness);
    // Segment kind of a cell: 0 seven segments (default), 1 sixteen, 2 a unit lamp.
    void SetCellKinds(const std::vector<int>& kinds);
    void SetColors(const QColor& background, const QColor& unlit, const QColor& lit);
    QColor Background() const { return FBackground; }
    QColor Unlit() const { return FUnlit; }
    QColor Lit() const { return FLit; }
    int CellWidth() const;
    int CellHeight() const;

    // Lit segments of a character: bit i is segment i (7: a..g; 16: a1 a2 b c d1 d2 e f g1 g2 h i j k l m).
    static unsigned SevenSegments(char c);
    static unsigned SixteenSegments(char c);

    QSize sizeHint() const override;

signals:
    void DoubleClicked();
    void MousePressed(QMouseEvent* e);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    void PaintCell(class QPainter& p, QPoint origin, char c, int kind, bool dot);

    std::string FText;
    std::vector<int> FKinds;
    int FSegW = 16;
    int FSegH = 20;
    int FThick = 4;
    QColor FBackground = Qt::black;
    QColor FUnlit = QColor(0, 0x31, 0);
    QColor FLit = QColor(0, 255, 0);
};

}  // namespace qpx
