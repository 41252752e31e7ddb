/*
 * Edits one 16-bit word in four fields that mirror each other: decimal, hexadecimal, low byte and
 * high byte. A change in one field runs its handler, which computes the word and rewrites the
 * other fields while m_filling holds their own handlers back. The decimal field is the one that
 * counts: Result reads it alone, so the other handlers must write to it. The dialog ends with 1
 * for OK or Enter and 2 for Cancel or Escape.
 */
#include "FormBitData.h"
#include "NumberText.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace grid {

namespace {

// Gives -1 for an empty text, trailing characters or a number outside the int range, so -1 cannot
// be told from a typed -1. In base 16 "FF" gives 255 and "FG" gives -1.
long ReadNumber(const QString& text, int base)
{
    const std::string s = text.trimmed().toStdString();
    if (s.empty())
        return -1;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old error would spoil a good
    // number.
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, base);
    if (*end != 0 || errno != 0 || v > INT_MAX || v < INT_MIN)
        return -1;
    return v;
}

QString Hex(long v, int digits)
{
    char buf[32];
    // The digits are a least width, not a limit: 500 with 4 digits gives 01F4. The 32-bit mask
    // keeps -1 at FFFFFFFF where long has 64 bits.
    std::snprintf(buf, sizeof buf, "%0*lX", digits, static_cast<unsigned long>(v) & (digits == 2 ? 0xFFul : 0xFFFFFFFFul));
    return QString::fromLatin1(buf);
}

}  // namespace

TfrmBitData::TfrmBitData(QWidget* owner) : QDialog(owner)
{
    setObjectName("frmBitData");
    setWindowTitle(QStringLiteral("비트 데이터"));
    setFixedSize(239, 209);
    setStyleSheet("QDialog{background:white;}");
    QFont f("Tahoma");
    f.setPointSize(8);
    setFont(f);
    auto* g = new QGridLayout(this);
    auto label = [this](const char* name, const QString& text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(name);
        return l;
    };
    auto edit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        // The filter lets eventFilter see Enter, Escape and the focus change before the field
        // does.
        e->installEventFilter(this);
        return e;
    };
    pnlTitle = label("pnlTitle", QStringLiteral("비트 데이터"));
    pnlTitle->setStyleSheet("QLabel{color:white; background:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #000080,stop:1 "
                            "#4060C0); padding:3px; font-weight:bold;}");
    Label5 = label("Label5", "HEX");
    edtHex = edit("edtHex");
    lbDec = label("lbDec", "");
    Label4 = label("Label4", "DEC");
    edtValue = edit("edtValue");
    lbHex = label("lbHex", "");
    LMDLabel1 = label("LMDLabel1", "HEX\nDATA");
    Label3 = label("Label3", "LOW");
    Edit1 = edit("Edit1");
    Label6 = label("Label6", "HIGH");
    Edit2 = edit("Edit2");
    btnOk = new QPushButton("OK", this);
    btnOk->setObjectName("btnOk");
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    g->addWidget(pnlTitle, 0, 0, 1, 4);
    g->addWidget(Label5, 1, 0);
    g->addWidget(edtHex, 1, 1, 1, 2);
    g->addWidget(lbDec, 1, 3);
    g->addWidget(Label4, 2, 0);
    g->addWidget(edtValue, 2, 1, 1, 2);
    g->addWidget(lbHex, 2, 3);
    g->addWidget(LMDLabel1, 3, 0, 2, 1);
    g->addWidget(Label3, 3, 1);
    g->addWidget(Edit1, 3, 2);
    g->addWidget(Label6, 4, 1);
    g->addWidget(Edit2, 4, 2);
    g->addWidget(btnOk, 5, 1);
    g->addWidget(btnCancel, 5, 2);
    connect(btnOk, &QPushButton::clicked, this, [this] { done(1); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(2); });
    connect(edtValue, &QLineEdit::textChanged, this, [this] { edtValueChange(); });
    connect(edtHex, &QLineEdit::textChanged, this, [this] { edtHexChange(); });
    connect(Edit1, &QLineEdit::textChanged, this, [this] { EditByteChange(Edit1); });
    connect(Edit2, &QLineEdit::textChanged, this, [this] { EditByteChange(Edit2); });
}

void TfrmBitData::edtValueChange()
{
    // setText fires textChanged again, so without the m_filling test the handlers would call one
    // another.
    if (m_filling || edtValue->text().isEmpty())
        return;
    m_filling = true;
    const long v = TypedIntOr(edtValue->text().toStdString(), -1);
    lbHex->setText(Hex(v, 4));
    edtHex->setText(lbHex->text());
    lbDec->setText(QString::number(v));
    // The word is split by mask and shift: 4660 is 1234 in hexadecimal, so the low byte shows 34
    // and the high byte 12.
    Edit1->setText(Hex(v & 255, 2));
    Edit2->setText(Hex((v >> 8) & 255, 2));
    m_filling = false;
}

void TfrmBitData::edtHexChange()
{
    if (m_filling || edtHex->text().isEmpty())
        return;
    m_filling = true;
    // A text that is no hexadecimal number gives -1. That lands in edtValue as well, where Result
    // refuses it.
    const long v = ReadNumber(edtHex->text(), 16);
    lbDec->setText(QString::number(v));
    edtValue->setText(lbDec->text());
    lbHex->setText(Hex(v, 4));
    Edit1->setText(Hex(v & 255, 2));
    Edit2->setText(Hex((v >> 8) & 255, 2));
    m_filling = false;
}

void TfrmBitData::EditByteChange(QLineEdit* changed)
{
    if (m_filling || changed->text().isEmpty())
        return;
    m_filling = true;
    const long low = ReadNumber(Edit1->text(), 16);
    const long high = ReadNumber(Edit2->text(), 16);
    // Both bytes are read again whichever changed: high 12 and low 34 give 1234 hexadecimal, 4660.
    // An empty or unreadable byte reads as -1 and makes the word negative, which Result turns into
    // -1.
    const long v = (high << 8) | low;
    lbDec->setText(QString::number(v));
    edtValue->setText(lbDec->text());
    lbHex->setText(Hex(v, 4));
    edtHex->setText(lbHex->text());
    m_filling = false;
}

// The word typed, or -1 (nothing is written) for a text that is not a whole number from 0 to
// 65535: a wider number would go out as its low 16 bits, another value than the one typed.
int TfrmBitData::Result() const
{
    int v = -1;
    return ReadIntIn(edtValue->text().toStdString(), 0, 65535, v) == TIntRead::Ok ? v : -1;
}

bool TfrmBitData::eventFilter(QObject* watched, QEvent* e)
{
    if (auto* edit = qobject_cast<QLineEdit*>(watched)) {
        // Selected once the event loop runs again: a mouse click that gives the focus would
        // otherwise drop the selection at once.
        if (e->type() == QEvent::FocusIn)
            QTimer::singleShot(0, edit, &QLineEdit::selectAll);
        if (e->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(e);
            if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
                // Enter in an empty field is swallowed: the dialog stays open and the key does not
                // reach a default button.
                if (!edit->text().isEmpty())
                    done(1);
                return true;
            }
            if (k->key() == Qt::Key_Escape) {
                done(2);
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, e);
}

// Handles the same keys when they reach the dialog itself. No field is at hand here, so the
// decimal field decides whether Enter may close it.
void TfrmBitData::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        if (!edtValue->text().isEmpty())
            done(1);
        return;
    }
    if (e->key() == Qt::Key_Escape) {
        done(2);
        return;
    }
    QDialog::keyPressEvent(e);
}

}  // namespace grid
