#pragma once
// A picture control of the recorder pages: shows its picture stretched to the control and asks
// for a loader on double-click while enabled.
#include <QImage>
#include <QLabel>

namespace recorder {

class TPictureBox : public QLabel {
    Q_OBJECT
public:
    explicit TPictureBox(QWidget* parent = nullptr);
    void SetPicture(const QImage& picture);
    const QImage& Picture() const { return m_picture; }
    bool Empty() const { return m_picture.isNull() || m_picture.width() <= 0; }
    void Clear() { SetPicture({}); }
    // Whether a double-click asks for a loader.
    void SetLoaderAttached(bool attached) { m_loader = attached; }
    bool LoaderAttached() const { return m_loader; }

signals:
    void DoubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Refresh();
    QImage m_picture;
    bool m_loader = true;
};

}  // namespace recorder
