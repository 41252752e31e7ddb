#include "Forminfo.h"

#include "ClsValueList.h"
#include "PinzVqx.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace {

// The shared picture of a plug-in when its library brings none.
QImage DefaultIcon()
{
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1));
    p.setBrush(QColor(0x2a, 0x5f, 0xb0));
    p.drawRoundedRect(QRectF(6.5, 6.5, 19, 19), 2, 2);
    for (int i = 0; i < 4; ++i) {
        const int c = 9 + i * 4;
        p.drawLine(c, 2, c, 6);
        p.drawLine(c, 26, c, 30);
        p.drawLine(2, c, 6, c);
        p.drawLine(26, c, 30, c);
    }
    return img;
}

QString Q(const char* s) { return QString::fromUtf8(s); }

}  // namespace

TfrmInfo::TfrmInfo(QWidget* owner, TPinzVqx* pinz, ClsInterfaceBase* (*createEntry)())
    : QWidget(owner, Qt::Dialog | Qt::FramelessWindowHint), m_pinz(pinz)
{
    // A constructor that throws (out of memory) frees the entry object and the library's page
    // here; the children go with the QWidget base, each once.
    struct Undo {
        TfrmInfo* Form;
        ~Undo()
        {
            if (Form)
                Form->FormDestroy();
        }
    } undo{this};
    setObjectName("frmInfo");
    setWindowTitle("Information");
    resize(510, 416);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);

    imgIcon = new TImageList(this);
    imgIcon->setObjectName("imgIcon");
    imgIcon->Images.push_back(DefaultIcon());

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // The entry object knows its instance before it makes its page, which may show the identity.
    m_entry = createEntry ? createEntry() : nullptr;
    if (m_entry)
        m_entry->Owner = pinz;
    if (m_entry && m_entry->InfoPageHasTabs()) {
        // The library's page brings its own tabs and "About..." page: one window, one tab strip.
        m_ownPage = m_entry->CreateInfoPage(this);
        if (m_ownPage) {
            root->addWidget(m_ownPage, 1);
            resize(m_ownPage->size().expandedTo(size()));  // as the library designed its pages
        }
        FormCreate();
        undo.Form = nullptr;
        return;
    }

    TabSet1 = new QTabBar(this);
    TabSet1->setObjectName("TabSet1");
    TabSet1->addTab("Information");
    TabSet1->addTab("About...");
    TabSet1->setExpanding(false);
    root->addWidget(TabSet1);
    nbTab = new QStackedWidget(this);
    nbTab->setObjectName("nbTab");
    root->addWidget(nbTab, 1);

    // Page "Info": the heading with the picture, then the plug-in's own content.
    auto* info = new QWidget(nbTab);
    info->setObjectName("Info");
    auto* il = new QVBoxLayout(info);
    il->setContentsMargins(8, 8, 8, 8);
    const std::string heading = m_entry ? m_entry->InfoHeading() : std::string("  Hardware Information");
    if (!heading.empty()) {
        auto* head = new QHBoxLayout;
        auto* pic = new QLabel(info);
        pic->setObjectName("imgHardware");
        pic->setPixmap(QPixmap::fromImage(imgIcon->Images.front()));
        m_heading = new QLabel(QString::fromStdString(heading), info);
        m_heading->setObjectName("lbHardware");
        QFont hf = m_heading->font();
        hf.setBold(true);
        m_heading->setFont(hf);
        head->addWidget(pic);
        head->addWidget(m_heading, 1);
        il->addLayout(head);
    }
    nbTab->addWidget(info);

    // Page "About": identity of the library.
    auto* about = new QWidget(nbTab);
    about->setObjectName("About");
    auto* al = new QGridLayout(about);
    al->setContentsMargins(12, 12, 12, 12);
    auto* aboutPic = new QLabel(about);
    aboutPic->setFixedSize(32, 32);
    aboutPic->setPixmap(QPixmap::fromImage(imgIcon->Images.front()));
    al->addWidget(aboutPic, 0, 0);
    const char* labels[] = {nullptr, "Plugin Type : ", "Date : ", "Version : ", "Description :"};
    for (int i = 0; i < 5; ++i) {
        edtInfo[i] = new QLineEdit(about);
        edtInfo[i]->setObjectName(QStringLiteral("edtInfo%1").arg(i));
        edtInfo[i]->setReadOnly(true);
        if (i == 0) {
            QFont bf = edtInfo[0]->font();
            bf.setBold(true);
            edtInfo[0]->setFont(bf);
            edtInfo[0]->setFrame(false);
            al->addWidget(edtInfo[0], 0, 1);
        } else {
            m_aboutLabels[i - 1] = new QLabel(labels[i], about);
            m_aboutLabels[i - 1]->setObjectName(QStringLiteral("lbAbout%1").arg(i - 1));
            al->addWidget(m_aboutLabels[i - 1], i, 0);
            al->addWidget(edtInfo[i], i, 1);
        }
    }
    al->setRowStretch(5, 1);
    nbTab->addWidget(about);
    connect(TabSet1, &QTabBar::currentChanged, this, &TfrmInfo::TabSet1Change);

    m_ownPage = m_entry ? m_entry->CreateInfoPage(info) : nullptr;
    if (m_ownPage) {
        il->addWidget(m_ownPage, 1);
    } else {
        m_grid = new TClsValueList(info);
        m_grid->setObjectName("ValueList");
        m_grid->OnChangeProp = TPropChangeEvent::Of<&TfrmInfo::GridChange>(this);
        il->addWidget(m_grid, 1);
    }
    FormCreate();
    undo.Form = nullptr;
}

TfrmInfo::~TfrmInfo() { FormDestroy(); }

void TfrmInfo::FormCreate()
{
    if (!imgIcon->Images.empty())
        m_icon = std::make_unique<QImage>(imgIcon->Images.front());
    if (nbTab)
        nbTab->setCurrentIndex(0);
    if (TabSet1)
        TabSet1->setCurrentIndex(0);
}

void TfrmInfo::FormDestroy()
{
    // The grid lets go of the rows before the entry object frees them.
    if (m_grid)
        m_grid->SetItem(nullptr, false);
    // The library's page calls into the entry object while it goes: it goes first.
    delete m_ownPage;
    m_ownPage = nullptr;
    delete m_entry;
    m_entry = nullptr;
    m_icon.reset();
    if (m_pinz) {
        TPinzVqx* pinz = m_pinz;
        m_pinz = nullptr;
        pinz->InformFormDestroyed();
    }
}

void TfrmInfo::TabSet1Change(int index)
{
    if (nbTab && index >= 0 && index < nbTab->count())
        nbTab->setCurrentIndex(index);
}

void TfrmInfo::SetIdentity(const TPinzInfo& info)
{
    if (!edtInfo[0])
        return;  // the library's page shows the identity
    edtInfo[0]->setText(Q(info.TypeName));
    edtInfo[1]->setText(Q(info.TypeName));
    edtInfo[2]->setText(Q(info.Date));
    edtInfo[3]->setText(Q(info.Version));
    edtInfo[4]->setText(Q(info.Description));
}

void TfrmInfo::ApplyTexts()
{
    if (!m_entry)
        return;
    ClsInterfaceBase::TInformTexts t;
    m_entry->InformTexts(t);
    const std::string caption = t.Caption.empty() ? m_entry->InfoCaption() : t.Caption;
    if (!caption.empty())
        setWindowTitle(QString::fromStdString(caption));
    auto set = [](auto* w, const std::string& text) {
        if (w && !text.empty())
            w->setText(QString::fromStdString(text));
    };
    for (int i = 0; i < 2 && TabSet1; ++i)
        if (!t.Tabs[i].empty())
            TabSet1->setTabText(i, QString::fromStdString(t.Tabs[i]));
    for (int i = 0; i < 4; ++i)
        set(m_aboutLabels[i], t.AboutLabels[i]);
    for (int i = 0; i < 5; ++i)
        set(edtInfo[i], t.AboutEdits[i]);
}

void TfrmInfo::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    ApplyTexts();
    if (m_grid && m_entry && m_grid->GetSourceList() != &m_entry->Rows)
        m_grid->SetItem(&m_entry->Rows, true);
}

void TfrmInfo::closeEvent(QCloseEvent* e)
{
    // A grid edit in progress is committed before the form goes away.
    if (m_grid)
        m_grid->bDataChange();
    QWidget::closeEvent(e);
}

TPropChangeResult TfrmInfo::GridChange(TPropValue* row, int index, TPropChangeType kind, void* extra)
{
    if (!m_entry)
        return pcrReject;
    const TPropChangeResult r = m_entry->PropertyChange(row, index, kind, extra);
    // The form asked for is this one, already showing.
    return r == pcrShowInform ? pcrOk : r;
}

void TfrmInfo::EmbedIn(QWidget* parent)
{
    if (parent) {
        setParent(parent, Qt::Widget);
        if (!parent->layout()) {
            auto* l = new QVBoxLayout(parent);
            l->setContentsMargins(0, 0, 0, 0);
        }
        parent->layout()->addWidget(this);
    } else {
        setParent(nullptr, Qt::Dialog);
        if (QScreen* s = screen())
            move(s->availableGeometry().center() - rect().center());
    }
}

void TfrmInfo::ShowModal()
{
    setWindowFlags(Qt::Window);  // a sizeable border while shown as a window of its own
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
}

void TfrmInfo::keyPressEvent(QKeyEvent* e)
{
    FormKeyPress(e);
    if (!e->isAccepted())
        QWidget::keyPressEvent(e);
}

void TfrmInfo::FormKeyPress(QKeyEvent* e)
{
    // Escape closes the form only where it is a window of its own, not where a host embeds it.
    if (e->key() == Qt::Key_Escape && !parentWidget() && !(windowFlags() & Qt::FramelessWindowHint)) {
        // Escape cancels: what was typed in the grid goes with the form, the plug-in never sees it.
        if (m_grid)
            m_grid->DiscardEdit();
        close();
        e->accept();
        return;
    }
    e->ignore();
}

QWidget* CreatePicturePage(QWidget* parent, const char* pictureName, const QPixmap& picture)
{
    auto* page = new QWidget(parent);
    page->setObjectName("pgInfo");
    auto* layout = new QVBoxLayout(page);
    // The form puts its heading above this page.
    auto* label = new QLabel(page);
    label->setObjectName(pictureName);
    label->setPixmap(picture);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label, 1);
    return page;
}
