// The main window's dock layouts and workspaces.
#include "FormMain.h"
#include "FormMainTables.h"

#include "FormProject.h"
#include "SaveWhole.h"

#include <QAction>
#include <QCursor>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QTimer>

namespace vqx::app {

using namespace mainwin;

// ---------------------------------------------------------------- dock layouts

bool TfrmMain::SaveDockLayout(const QString& path, QString* error) const
{
    std::string why;
    // The caller may pass a null error pointer, so the reason is first gathered in a local string
    // and handed on only when someone asked for it.
    if (!vqx::SaveWholeFile(path.toStdString(), DockLayoutBytes().toStdString(), &why)) {
        if (error)
            *error = path + " cannot be written : " + QString::fromStdString(why);
        return false;
    }
    return true;
}

bool TfrmMain::LoadDockLayout(const QString& path, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = path + ": cannot be read";
        return false;
    }
    QString why;
    // The bytes version leaves the path out and starts its reason with a colon, so that the two
    // join here: for layout.xml with a foreign root element the caller gets "layout.xml: no
    // DockLayout element".
    if (!LoadDockLayoutBytes(f.readAll(), &why)) {
        if (error)
            *error = path + why;
        return false;
    }
    return true;
}

QByteArray TfrmMain::DockLayoutBytes() const
{
    pugi::xml_document doc;
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = doc.append_child("DockLayout");
    root.append_attribute("version") = 1;
    // Qt's saved state is binary, so it is stored as Base64 to survive as XML text.
    // LoadDockLayoutBytes restores from this element alone; the Panel entries below describe the
    // docks but are not read back there.
    root.append_child("State").text() = LMDDockSite1->saveState().toBase64().constData();
    for (QDockWidget* d : LMDDockSite1->findChildren<QDockWidget*>()) {
        pugi::xml_node p = root.append_child("Panel");
        p.append_attribute("name") = d->objectName().toUtf8().constData();
        p.append_attribute("caption") = d->windowTitle().toUtf8().constData();
        // isVisibleTo asks whether the dock would show if the site did, so a layout taken while
        // the window itself is hidden still records its open panels as 1.
        p.append_attribute("visible") = d->isVisibleTo(LMDDockSite1) ? 1 : 0;
    }
    std::ostringstream out;
    doc.save(out, "  ");
    return QByteArray::fromStdString(out.str());
}

bool TfrmMain::LoadDockLayoutBytes(const QByteArray& bytes, QString* error)
{
    pugi::xml_document doc;
    const pugi::xml_parse_result r = doc.load_buffer(bytes.constData(), size_t(bytes.size()));
    pugi::xml_node root = doc.child("DockLayout");
    // Two failures meet here: text that does not parse gives the parser's description, while
    // well-formed XML with another root gives the fixed message. The site has not been touched at
    // this point.
    if (!r || !root) {
        if (error)
            *error = r ? QString(": no DockLayout element") : QString(": ") + r.description();
        return false;
    }
    // A missing State element yields an empty string and so an empty array, which restoreState
    // refuses. That case therefore ends in the message below and needs no test of its own.
    const QByteArray state = QByteArray::fromBase64(root.child("State").text().get());
    if (!LMDDockSite1->restoreState(state)) {
        if (error)
            *error = ": the layout does not fit this window";
        return false;
    }
    // The stored widths are the layout's own: nothing is owed to the right column any more, and
    // the left tabs take what they need once the site has laid the restored state out.
    FRightLent = 0;
    FRightSeen = 0;
    QTimer::singleShot(0, this, &TfrmMain::FitLeftTabs);
    return true;
}

void TfrmMain::ApplyLayout(int kind)
{
    // Kind 0 is the full layout from DockLayoutPath, kind 1 hides tool docks, and kind 2 takes the
    // layout stored in the project. Kind 2 leaves LayoutKind and the two check marks as they were,
    // and does nothing without a project or with an empty stream.
    if (kind == 0) {
        Act("Action12")->setChecked(true);
        Act("Action14")->setChecked(false);
        LayoutKind = 0;
        Act("actLayout")->setText(MainText(44) + " - " + MainText(45));
        // No error pointer is passed, so a missing file and one that fails to load end alike:
        // every tool dock is shown and no message appears.
        if (!QFileInfo::exists(DockLayoutPath) || !LoadDockLayout(DockLayoutPath))
            for (QDockWidget* d : FToolDocks)
                d->show();
    } else if (kind == 1) {
        Act("Action14")->setChecked(true);
        Act("Action12")->setChecked(false);
        LayoutKind = 1;
        Act("actLayout")->setText(MainText(44) + " - " + MainText(46));
        // Only docks listed in FToolDocks are hidden, and of those the ones tagged 1 stay. A dock
        // without the property reads as 0 and is hidden if it is listed.
        for (QDockWidget* d : LMDDockSite1->findChildren<QDockWidget*>())
            if (d->property("tag").toInt() != 1 && FToolDocks.contains(d))
                d->hide();
    } else if (kind == 2 && Project && !Project->LayoutStream.isEmpty()) {
        QString error;
        if (!LoadDockLayoutBytes(Project->LayoutStream, &error))
            Status(4, "Project layout not applied" + error);
    }
    // Panels shown or hidden change the columns: the tabs fit again.
    QTimer::singleShot(0, this, &TfrmMain::FitLeftTabs);
}

void TfrmMain::Action12Execute()
{
    // The layout kind travels in the action's data, so several actions can share this handler. A
    // direct call without a sending action does nothing.
    auto* a = qobject_cast<QAction*>(sender());
    if (a)
        ApplyLayout(a->data().toInt());
}

void TfrmMain::actLayoutExecute()
{
    PopupActionBar1->popup(QCursor::pos());
}

void TfrmMain::LMDDockSite1Change()
{
    if (!WorkSpaces)
        return;
    // When no workspace is showing, HostBox and the project's CurrentBox keep their last value.
    // Both are set together so that the window and the project panel agree on the current box.
    if (TScrollBox* box = WorkSpaces->FindShowing()) {
        HostBox = box;
        if (Project)
            Project->CurrentBox = box;
    }
}

void TfrmMain::WatchWorkspace(QDockWidget* dock)
{
    // The signal arrives while Qt is still switching tabs, when one dock may be hidden and the
    // next not yet shown. The zero timer puts the lookup off until control is back in the event
    // loop; the bool is ignored because LMDDockSite1Change finds the showing box itself.
    connect(dock, &QDockWidget::visibilityChanged, this, [this](bool) {
        QTimer::singleShot(0, this, &TfrmMain::LMDDockSite1Change);
    });
}

QDockWidget* TfrmMain::CreateDockPanel(const QString& caption, int)
{
    auto* d = new QDockWidget(caption, WorkSpaceSite);
    // The name is built from the object's address in hexadecimal, so two living panels cannot
    // share one: address 0x1f40 gives "pnlDock1f40".
    d->setObjectName(QStringLiteral("pnlDock%1").arg(quintptr(d), 0, 16));
    WorkSpaceSite->tabifyDockWidget(pnlDAQSpace, d);
    SetModified(this);
    return d;
}

void TfrmMain::FreeObject(QObject* object)
{
    delete object;
}

void TfrmMain::DockToDAQSpace(QWidget* control)
{
    if (!control)
        return;
    auto* d = qobject_cast<QDockWidget*>(control);
    // A control that already is a dock is tabbed as it stands; anything else is wrapped first, and
    // the new dock then becomes the parent and owner of the control.
    if (!d) {
        d = new QDockWidget(control->windowTitle(), WorkSpaceSite);
        d->setObjectName(control->objectName() + "Dock");
        d->setWidget(control);
    }
    WorkSpaceSite->tabifyDockWidget(pnlDAQSpace, d);
    d->show();
    d->raise();
}

// ---------------------------------------------------------------- workspaces

void TfrmMain::pnlDAQSpaceHeaderPopup(QDockWidget* panel, const QPoint& at)
{
    // The menu's commands take no panel, and popup returns before one is chosen, so the clicked
    // panel is remembered here for HeaderWorkSpace. Deletion is disabled for pnlDAQSpace, the
    // panel the others are tabbed onto.
    FHeaderPanel = panel;
    pm1->findChild<QAction*>("DelWorkSpace2")->setEnabled(panel != pnlDAQSpace);
    pm1->popup(panel->mapToGlobal(at));
}

void TfrmMain::AddWorkSpace1Click()
{
    const QString ok = Q(Locals->Text(ltProjectList, 10, "OK"));
    const QString cancel = Q(Locals->Text(ltProjectList, 11, "Cancel"));
    const QString label = Q(Locals->Text(ltProjectList, 12, "Name"));
    if (!AskName)
        return;
    // The answer comes through a callback, so nothing is created before a name is given.
    // MainText(75) serves both as the caption and as the suggested name.
    AskName(MainText(75), label, ok, cancel, MainText(75), [this](const QString& name) {
        // Its windows are made now: without room for them the paints would fail inside Qt.
        if (Project && Project->RefuseWorkSpaceWithoutRoom(name))
            return;
        TScrollBox* box = WorkSpaces->AddWorkSpace(WorkSpaces->GetLastPanel(), name);
        // GetLastPanel is asked again because the add may have changed the answer: the first call
        // gives the panel to add after, this one the panel to wire.
        WireWorkspaceDock(WorkSpaces->GetLastPanel());
        HostBox = box;
        if (Project)
            Project->AddWorkSpace(box, name);
        SetModified(this);
    });
}

void TfrmMain::WireWorkspaceDock(QDockWidget* dock)
{
    dock->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(dock, &QWidget::customContextMenuRequested, this,
            [this, dock](const QPoint& p) { pnlDAQSpaceHeaderPopup(dock, p); });
    WatchWorkspace(dock);
}

void TfrmMain::DelWorkSpace1Click()
{
    // The workspace whose header was clicked; the one showing when the command came otherwise.
    const int index = HeaderWorkSpace();
    // The index is taken before the panel is cleared, since HeaderWorkSpace reads it. Clearing
    // makes the next command without a header click fall back to the current workspace.
    FHeaderPanel = nullptr;
    // Index 0, the first workspace, is never deleted, and -1 means the clicked panel no longer
    // belongs to a workspace.
    if (index <= 0)
        return;
    TScrollBox* box = WorkSpaces->GetBox(index);
    if (Project) {
        // The panel asks, frees the workspace's screens and removes the workspace.
        Project->DeleteWorkSpace(box, [this](bool deleted) {
            if (!deleted)
                return;
            // HostBox moves only after the deletion is confirmed, because it may still point at
            // the box that has just gone; a refusal leaves it and the modified state alone.
            HostBox = WorkSpaces->GetCurrentBox();
            SetModified(this);
        });
        return;
    }
    WorkSpaces->Remove(index);
    HostBox = WorkSpaces->GetCurrentBox();
    SetModified(this);
}

void TfrmMain::ReName1Click()
{
    const int index = HeaderWorkSpace();
    FHeaderPanel = nullptr;
    // Unlike deletion, renaming accepts index 0, so only -1 is turned away.
    if (index < 0)
        return;
    const QString ok = Q(Locals->Text(ltProjectList, 10, "OK"));
    const QString cancel = Q(Locals->Text(ltProjectList, 11, "Cancel"));
    const QString label = Q(Locals->Text(ltProjectList, 12, "Name"));
    if (!AskName)
        return;
    // The workspace is found again by its panel: others may have come or gone meanwhile.
    const QPointer<QDockWidget> panel = WorkSpaces->GetPanel(index);
    AskName(MainText(75), label, ok, cancel, WorkSpaces->GetName(index), [this, panel](const QString& name) {
        int at = -1;
        // If the workspace at index 3 is being renamed and the one at 1 goes meanwhile, the panel
        // is found at 2. If the panel itself was destroyed, the guarded pointer is null, the loop
        // does not run and the name is dropped.
        for (int i = 0; panel && i < WorkSpaces->GetCount(); ++i)
            if (WorkSpaces->GetPanel(i) == panel)
                at = i;
        if (at < 0)
            return;
        if (Project)
            Project->RenameWorkSpace(at, name);
        else
            WorkSpaces->SetName(at, name);
        SetModified(this);
    });
}

int TfrmMain::HeaderWorkSpace() const
{
    if (!FHeaderPanel)
        return WorkSpaces->GetCurrent();
    for (int i = 0; i < WorkSpaces->GetCount(); ++i)
        if (WorkSpaces->GetPanel(i) == FHeaderPanel)
            return i;
    // The remembered panel is not among the workspaces. The current one is not used instead, so a
    // command meant for one workspace cannot hit another.
    return -1;
}

}  // namespace vqx::app
