#pragma once
// Information form of a plug-in instance: identity on the "About..." page, the plug-in's own
// content on the "Information" page. It creates and owns the instance's entry object.
#include <QWidget>

#include <memory>

class ClsInterfaceBase;
class TPinzVqx;
struct TPinzInfo;
class QImage;

class TfrmInfo : public QWidget {
    Q_OBJECT
public:
    TfrmInfo(QWidget* owner, TPinzVqx* pinz, ClsInterfaceBase* (*createEntry)());
    ~TfrmInfo() override;

    ClsInterfaceBase* Entry() const { return m_entry; }
    // Fills the header and the identity edits of the About page.
    void SetIdentity(const TPinzInfo& info);
    QImage* IconBitmap() { return m_icon.get(); }

    // parent: embedded without border, filling the parent; null: a dialog centred on the screen.
    void EmbedIn(QWidget* parent);
    // Shows the form modally (sizeable border) and returns when it is closed.
    void ShowModal();

    // The instance is being destroyed and deletes this form itself.
    void DetachPinz() { m_pinz = nullptr; }

private:
    TPinzVqx* m_pinz;
    ClsInterfaceBase* m_entry = nullptr;
    std::unique_ptr<QImage> m_icon;
};
