#include "Forminfo.h"

#include "PinzVqx.h"

#include <QEventLoop>
#include <QImage>
#include <QVBoxLayout>

TfrmInfo::TfrmInfo(QWidget* owner, TPinzVqx* pinz, ClsInterfaceBase* (*createEntry)())
    : QWidget(owner, Qt::Dialog), m_pinz(pinz)
{
    setObjectName("frmInfo");
    setWindowTitle("Information");
    resize(510, 416);
    m_entry = createEntry ? createEntry() : nullptr;
}

TfrmInfo::~TfrmInfo()
{
    // The entry object may own widgets inside this form: free it while they still exist.
    delete m_entry;
    m_entry = nullptr;
    if (m_pinz)
        m_pinz->InformFormDestroyed();
}

void TfrmInfo::SetIdentity(const TPinzInfo&) {}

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
    }
}

void TfrmInfo::ShowModal()
{
    setWindowModality(Qt::ApplicationModal);
    show();
    QEventLoop loop;
    while (isVisible())
        loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
}
