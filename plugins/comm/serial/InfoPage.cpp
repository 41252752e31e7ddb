// "Information" page of the serial port's information form: the port list and the pinout of a
// 9-pin connector.
#include "ClsInterface.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>

namespace rs232 {

namespace {

// Indexed by pin number minus one, like m_pins and the "pin" property of the number labels.
const char* const kPinTexts[9] = {
    "1. DCD :  Data Carrier Detect", "2. RXD : Receive Data",  "3. TXD : Transmitted Data",
    "4. DTR : Data Terminal Ready",  "5. GND : Signal Ground", "6. DSR : Data Set Ready",
    "7. RTS : Request to Send",      "8. RI  : Ring Indicator", "9. CTS : Clear To Send"};

// A 9-pin D-sub connector seen from its pins: five above, four below.
class TConnectorPicture : public QWidget {
public:
    explicit TConnectorPicture(QWidget* parent) : QWidget(parent) { setObjectName("imgConnector"); }

    // In the picture's own coordinates, shared by the painting and the number labels. The lower
    // row is shifted by half the 36-pixel pitch: pin 1 lies at (30, 38), pin 5 at (174, 38), pin 6
    // at (48, 78) and pin 9 at (156, 78).
    static QPoint PinCentre(int pin)  // pin 1 .. 9
    {
        return pin <= 5 ? QPoint(30 + (pin - 1) * 36, 38) : QPoint(48 + (pin - 6) * 36, 78);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPolygon shell;
        // The wide side is on top, where the row of five pins lies.
        shell << QPoint(6, 12) << QPoint(194, 12) << QPoint(176, 104) << QPoint(24, 104);
        p.setPen(QPen(QColor(90, 90, 90), 3));
        p.setBrush(QColor(210, 214, 220));
        p.drawPolygon(shell);
        p.setPen(QPen(QColor(60, 60, 60), 1));
        p.setBrush(QColor(240, 200, 80));
        for (int pin = 1; pin <= 9; ++pin)
            p.drawEllipse(PinCentre(pin), 7, 7);
    }
};

// Lays out fixed positions once in the constructor; each show then rescans the ports and applies
// the language texts. The widgets are children of the page and go with it, while m_entry is only
// borrowed and must outlive the page.
class TSerialInfoPage : public QWidget {
public:
    TSerialInfoPage(ClsInterface* entry, QWidget* parent) : QWidget(parent), m_entry(entry)
    {
        setObjectName("pgInfo");
        // Without this the white Window colour set below would not be painted for a child widget.
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, Qt::white);
        setPalette(pal);
        setFont(QFont("Tahoma", 8));
        resize(510, 300);

        // The captions given here are defaults; showEvent replaces them where the language section
        // has a text.
        m_header = Label("lblInfoHeader", "  Serial Port(RS-232) Information", 8, 4, 494, 22, true);
        m_search = new QPushButton("Search Port", this);
        m_search->setObjectName("btnSearchPort");
        m_search->setGeometry(16, 32, 100, 26);
        m_count = Label("pnlPortCount", "0", 124, 32, 40, 26, false);
        m_count->setAlignment(Qt::AlignCenter);
        m_count->setFrameShape(QFrame::Panel);
        m_ports = new QComboBox(this);
        m_ports->setObjectName("cbxPorts");
        m_ports->setEditable(false);
        m_ports->setGeometry(172, 32, 322, 26);
        m_hwHeader = Label("lblHardwareHeader", "  Hardware Information", 8, 66, 494, 22, true);
        m_picture = new TConnectorPicture(this);
        m_picture->setGeometry(16, 104, 200, 116);
        for (int pin = 1; pin <= 9; ++pin) {
            QLabel* n = Label(("lblPinNo" + std::to_string(pin)).c_str(), std::to_string(pin).c_str(), 0, 0, 14, 14,
                              false);
            n->setStyleSheet("color: red; font-weight: bold; font-size: 12px;");
            n->setCursor(Qt::PointingHandCursor);
            // The number labels are children of the page, not of the picture, so the picture's
            // position is added.
            const QPoint c = TConnectorPicture::PinCentre(pin) + m_picture->pos();
            // Numbers stand above the upper row and below the lower one: pin 1, centred at y 142,
            // gets its label at y 118, and pin 6, at y 182, gets it at y 198.
            n->move(c.x() - 4, c.y() - 24 + (pin > 5 ? 40 : 0));
            // Stored from zero, as eventFilter uses it directly as an index into m_pins.
            n->setProperty("pin", pin - 1);
            n->installEventFilter(this);
        }
        m_pinout = Label("lblPinout", "Pinout and Signals", 240, 94, 250, 20, false);
        QFont bold = m_pinout->font();
        bold.setBold(true);
        m_pinout->setFont(bold);
        for (int i = 0; i < 9; ++i)
            m_pins[i] = Label(("lblPin" + std::to_string(i + 1)).c_str(), kPinTexts[i], 240, 116 + i * 19, 260, 19,
                              false);
        connect(m_search, &QPushButton::clicked, this, [this] { SearchPort(); });
    }

    // Runs on a button click and on every show. The old entries are dropped first, so a port that
    // has left does not linger, and the count always matches the box.
    void SearchPort()
    {
        m_search->setEnabled(false);
        TStringList list;
        m_entry->FillPortList(list);
        m_ports->clear();
        for (const std::string& e : list)
            m_ports->addItem(QString::fromStdString(e));
        // An empty list leaves no selection; otherwise the first port in sorted order is chosen.
        m_ports->setCurrentIndex(list.empty() ? -1 : 0);
        m_count->setText(QString::number(list.size()));
        m_search->setEnabled(true);
    }

protected:
    void showEvent(QShowEvent* e) override
    {
        SearchPort();
        // A section with too few texts leaves the present caption in place instead of reading past
        // the end. The search button needs its own test below because this helper takes labels
        // only.
        auto text = [this](int k, QLabel* l) {
            if (k < m_entry->Texts.Count)
                l->setText(QString::fromStdString(m_entry->Texts.Items[k]));
        };
        text(31, m_header);
        if (32 < m_entry->Texts.Count)
            m_search->setText(QString::fromStdString(m_entry->Texts.Items[32]));
        text(33, m_hwHeader);
        text(34, m_pinout);
        QWidget::showEvent(e);
    }

    // Hovering over a pin number enlarges the matching line of the pinout and turns it red;
    // leaving restores 8 points and black. Objects without the "pin" property pass through, and
    // the event is handed on in either case.
    bool eventFilter(QObject* o, QEvent* e) override
    {
        const QVariant pin = o->property("pin");
        if (pin.isValid() && (e->type() == QEvent::Enter || e->type() == QEvent::Leave)) {
            const bool over = e->type() == QEvent::Enter;
            QLabel* l = m_pins[pin.toInt()];
            QFont f = l->font();
            f.setPointSize(over ? 10 : 8);
            l->setFont(f);
            l->setStyleSheet(over ? "color: red;" : "color: black;");
        }
        return QWidget::eventFilter(o, e);
    }

private:
    // The new label belongs to the page, so nothing here needs deleting. Header labels get the
    // filled bar style; the others keep the page's look.
    QLabel* Label(const char* name, const char* text, int x, int y, int w, int h, bool header)
    {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setObjectName(name);
        l->setGeometry(x, y, w, h);
        if (header) {
            l->setAutoFillBackground(true);
            l->setStyleSheet("background: #3C5A82; color: white; font-weight: bold;");
        }
        return l;
    }

    ClsInterface* m_entry;
    QLabel* m_header;
    QPushButton* m_search;
    QLabel* m_count;
    QComboBox* m_ports;
    QLabel* m_hwHeader;
    TConnectorPicture* m_picture;
    QLabel* m_pinout;
    QLabel* m_pins[9];
};

}  // namespace

// Hands out the page as a plain QWidget, since its class is visible in this source only; a parent,
// when given, owns it.
QWidget* CreateSerialInfoPage(ClsInterface* entry, QWidget* parent) { return new TSerialInfoPage(entry, parent); }

}  // namespace rs232
