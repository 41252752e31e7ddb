// The main window's language: its texts, the language menu and the texts of its panels.
#include "FormMain.h"
#include "FormMainTables.h"

#include "BuiltinTexts.h"
#include "FormDAQList.h"
#include "FormIOList.h"
#include "FormMySystem.h"
#include "FormProject.h"
#include "FormProperty.h"
#include "FormRegister.h"
#include "Formruilist.h"

#include <QActionGroup>
#include <QDockWidget>
#include <QFileInfo>
#include <QMenu>
#include <QTimer>

namespace vqx::app {

using namespace mainwin;

// ---------------------------------------------------------------- language

QString TfrmMain::MainText(int index) const
{
    // The built-in text goes along as the default for the lookup, and it is used directly while
    // Locals does not exist yet.
    const std::string builtIn = BuiltinMainText(index);
    return Q(Locals ? Locals->Text(ltMain, index, builtIn) : builtIn);
}

void TfrmMain::BuildLanguageMenu(const std::string& name)
{
    mnuLanguage->clear();
    QAction* checked = nullptr;
    QAction* english = nullptr;
    // The group makes the entries exclusive, so ticking one language unticks the one before.
    auto* group = new QActionGroup(mnuLanguage);
    for (int i = 0; i < Locals->Files.Count; ++i) {
        const QString caption = Q(Locals->Files.Items[i].DisplayName);
        auto* a = new QAction(caption, this);
        a->setObjectName(QStringLiteral("actLanguage%1").arg(i));
        // The index into Locals->Files is what LoadLocal expects, and OnLanguageClick reads it
        // back from here. The list must therefore keep its order for as long as this menu is in
        // use.
        a->setData(i);
        a->setCheckable(true);
        group->addAction(a);
        mnuLanguage->addAction(a);
        connect(a, &QAction::triggered, this, &TfrmMain::OnLanguageClick);
        // The name must match exactly, and with duplicate display names the first file wins.
        // English is noted in the same pass, as the choice when the configured name is not found.
        if (!checked && Locals->Files.Items[i].DisplayName == name)
            checked = a;
        if (!english && Locals->Files.Items[i].DisplayName == "English")
            english = a;
    }
    if (!checked)
        checked = english;
    // With language files the entry opens the submenu; without, it starts the generator.
    Act("actLang")->setMenu(Locals->Files.Count > 0 ? mnuLanguage : nullptr);
    if (checked) {
        // setChecked does not emit triggered, so OnLanguageClick does not run and the file is
        // loaded directly. Only the main texts follow here; SetLocalText needs panels that must
        // already exist.
        checked->setChecked(true);
        if (!Locals->LoadLocal(checked->data().toInt()))
            checked->setChecked(false);  // the problem is reported once the message panel exists
    }
    // Neither the configured language nor English: the form's own texts stay.
    ApplyMainTexts();
}

void TfrmMain::OnLanguageClick()
{
    auto* a = qobject_cast<QAction*>(sender());
    if (!a)
        return;
    // The click has already moved the tick to the new entry by the time this runs. On failure it
    // has to go back to the language still in force, or to no entry if none is loaded.
    if (!Locals->LoadLocal(a->data().toInt())) {
        Status(4, Q(Locals->LastError));
        a->setChecked(false);
        for (QAction* o : mnuLanguage->actions())
            o->setChecked(Q(Locals->LanguageName) == o->text() && Locals->IsLoaded());
        return;
    }
    a->setChecked(true);
    ApplyMainTexts();
    SetLocalText();
    // The signals go out last, when Locals holds the new tables and the window's own panels have
    // been updated.
    emit DevicePinLanguage(PD_CHANGE_LANGUAGE, Locals->DevicePin);
    emit RuiLanguage(PD_CHANGE_LANGUAGE, Locals->RUI);
}

void TfrmMain::ApplyMainTexts()
{
    const QString b = "   ";
    // Captions get three leading spaces unless the kind is Alone. Hint also sets the tooltip,
    // without the spaces. A name with no action behind it is skipped.
    auto set = [this, &b](const char* name, int text, TCaption kind) {
        if (QAction* a = Act(name)) {
            a->setText((kind == TCaption::Alone ? QString() : b) + MainText(text));
            if (kind == TCaption::Hint)
                a->setToolTip(MainText(text));
        }
    };
    for (const TDockSpec& d : kDocks)
        if (QDockWidget* dock = Dock(d.Dock))
            dock->setWindowTitle(MainText(d.MainText));
    // The top menus use main texts 0 to 5 in the same order as the array, so moving a menu in
    // topMenus changes its title.
    for (int i = 0; i < 6; ++i)
        topMenus[i]->setTitle(MainText(i));
    for (const TActionSpec& spec : kActions)
        if (spec.Text >= 0)
            set(spec.Name, spec.Text, spec.Kind);
    // Texts that follow the state of their command.
    if (Act("actConnect")->isChecked())
        set("actConnect", 57, TCaption::Hint);
    if (Act("actDAQRun")->isChecked())
        set("actDAQRun", 58, TCaption::Hint);
    if (Act("actDAQLog")->isChecked())
        set("actDAQLog", 59, TCaption::Hint);
    if (!PackagePath.isEmpty())
        Act("actAbout")->setText(b + Title + "...");
    // The layout command names the layout in use, also after a language change.
    Act("actLayout")->setText(MainText(44) + " - " + MainText(LayoutKind == 1 ? 46 : 45));
    pnlDAQSpace->setWindowTitle(MainText(75));
    pm1->findChild<QAction*>("AddWorkSpace2")->setText(MainText(76));
    pm1->findChild<QAction*>("DelWorkSpace2")->setText(MainText(77));
    pm1->findChild<QAction*>("ReName2")->setText(MainText(78));
    // The tray's language-file entries.
    PopupMenuTray->findChild<QMenu*>("miLocalFile")->setTitle(MainText(80));
    PopupMenuTray->findChild<QAction*>("miLocalExportCSV1")->setText(MainText(81));
    PopupMenuTray->findChild<QAction*>("miLocalImportCSV1")->setText(MainText(82));
}

void TfrmMain::SetLocalText()
{
    // Panels tested for null may be absent when the language changes. MySystem, Register and Prop
    // are used without a test and so have to exist before this is called.
    if (Messages)
        Messages->SetLocalText(*Locals);
    TfrmMySystem* tree = MySystem;
    tree->SetLocalText(Locals->Table(ltMySystem));
    // The add-unit and interface dialogs are made per use; the tree keeps their texts.
    auto texts = [this](TLocalTable table) {
        const TTList<std::string>& t = Locals->Table(table);
        // The texts are copied into vectors, so the editor does not depend on the table in Locals,
        // which the next language load may replace.
        return std::vector<std::string>(t.begin(), t.end());
    };
    tree->Editor->AddUnitTexts = texts(ltAddUnit);
    tree->Editor->InterfaceTexts = texts(ltInterface);
    tree->SetPinLanguage(Locals->DevicePin);
    Register->SetLocalText(Locals->Table(ltSupportDevice));
    if (Project)
        Project->SetLocalText(Locals->Table(ltProject));
    if (RUIList)
        RUIList->SetLocalText(Locals->Table(ltRunUI));
    Prop->SetLocalText(Locals->Table(ltProperty));
    if (IOList)
        IOList->SetLocalText(Locals->Table(ltIOList));
    if (DAQList)
        DAQList->SetLocalText(Locals->Table(ltDAQList));
    for (const TDockSpec& d : kDocks)
        if (QDockWidget* dock = Dock(d.Dock))
            if (dock->widget() && dock->widget() != Messages)
                dock->widget()->setWindowTitle(MainText(d.MainText));
    // The dock site renames its tabs when it next lays out.
    QTimer::singleShot(0, this, &TfrmMain::FitLeftTabs);
}

void TfrmMain::actLangExecute()
{
    // Reached only when no language file exists: the language file generator.
    if (Locals->Files.Count == 0)
        StartOutside("Pellifor");
}

void TfrmMain::miLocalExportCSV1Click()
{
    if (!AskSaveFileName)
        return;
    AskSaveFileName(QString(), "CSV File(*.csv)|*.csv", Q(Settings.LastPath), {}, [this](const QString& path) {
        // An empty path means that no file was chosen, which is not reported as a failure.
        if (path.isEmpty())
            return;
        QString file = path;
        // The extension is added only where the name has none: "texts" becomes "texts.csv", while
        // "texts.txt" is kept as typed.
        if (QFileInfo(file).suffix().isEmpty())
            file += ".csv";
        if (!Locals->ExportCSV(file.toStdString()))
            Status(4, "CSV export failed : " + file);
    });
}

}  // namespace vqx::app
