#pragma once
// Information form of a plug-in instance: identity on the "About..." page, the plug-in's own
// content on the "Information" page. It creates and owns the instance's entry object.
#include "PropValue.h"

#include <QWidget>

#include <memory>
#include <vector>

class ClsInterfaceBase;
class TPinzVqx;
struct TPinzInfo;
class QImage;
class QPixmap;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QTabBar;
class TClsValueList;

// A list of pictures; the first is the plug-in's icon.
class TImageList : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    std::vector<QImage> Images;
};

// An information page that shows one picture, centred: the page of a plug-in whose
// "Information" holds no rows of its own.
QWidget* CreatePicturePage(QWidget* parent, const char* pictureName, const QPixmap& picture);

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
    // Shows the form as a modal window with a sizeable border and returns at once; Escape or
    // the window's close button closes it.
    void ShowModal();
    // Caption, tab and "About..." texts from the entry object (its language texts, if any).
    void ApplyTexts();

    // The instance is being destroyed and deletes this form itself.
    void DetachPinz() { m_pinz = nullptr; }

    // The property grid of the "Information" page (null when the library brings its own page).
    TClsValueList* ValueList() const { return m_grid; }

public slots:
    void FormCreate();
    void FormDestroy();
    void TabSet1Change(int index);
    void FormKeyPress(QKeyEvent* e);

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    TPropChangeResult GridChange(TPropValue* row, int index, TPropChangeType kind, void* data);

    TPinzVqx* m_pinz;
    ClsInterfaceBase* m_entry = nullptr;
    std::unique_ptr<QImage> m_icon;
    TImageList* imgIcon = nullptr;
    QTabBar* TabSet1 = nullptr;
    QStackedWidget* nbTab = nullptr;
    QLineEdit* edtInfo[5] = {};
    QLabel* m_aboutLabels[4] = {};
    QLabel* m_heading = nullptr;
    QWidget* m_ownPage = nullptr;  // the library's page; freed before the entry object
    TClsValueList* m_grid = nullptr;
};
