// The demo's units edited in the property panel's grid as an operator does, against the demo
// slave: every edit reaches the slave or is refused with its line, and the rows, locks and keys
// stay with the unit they belong to while another unit or another plug-in reads or writes.
#include "EndToEndSupport.h"
#include "ClsDaqMM.h"
#include "ClsValueList.h"
#include "CommTestSupport.h"
#include "DAQData.h"
#include "FormDAQList.h"
#include "FormIOList.h"
#include "FormMain.h"
#include "FormMySystem.h"
#include "FormProject.h"
#include "FormProperty.h"
#include "FormRegister.h"
#include "Formadddevnode.h"
#include "Formcominterface.h"
#include "Formmessages.h"
#include "Formmsg.h"
#include "IOList.h"
#include "MakeDateTime.h"
#include "PinzRxData.h"
#include "ProgramFolder.h"
#include "ScopedEnv.h"
#include "WaitFor.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <qcustomplot.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace endtoend;

// The demo meter with two more rows the grid writes by a pick: an on/off row on holding register
// 12 and a list row on 13 (1-based, as the description counts them).
class DemoGridEdits : public DemoRoad {
protected:
    // The replies these cases hold back, delay or send late stay within the master's time-out, the
    // longest its row takes: a reply taken for lost would turn a slow write into a refused one.
    DemoGridEdits() { MasterTimeoutMs = 10000; }
    void TearDown() override
    {
        // A case that failed while the slave held a reply lets it go before the window closes.
        Slave.Child.Command("hold -1");
        Slave.Child.Command("release");
        DemoRoad::TearDown();
    }
    // The slave answers `after` more requests of the unit, then keeps the reply to the next one
    // back, with every request behind it, until Release(): a read or write is under way for as
    // long as the case needs it to be.
    void Hold(int after, int unit)
    {
        ASSERT_EQ(Slave.Child.Command("hold " + std::to_string(after) + " " + std::to_string(unit)), "ok");
    }
    // Waits (bounded) until the slave keeps a reply back.
    bool Held()
    {
        return WaitFor([&] { return Slave.Child.Command("held") == "held 1"; }, 60000);
    }
    void Release() { ASSERT_EQ(Slave.Child.Command("release"), "ok"); }
    // The panel's lines, for a failure's message.
    std::string PanelText()
    {
        std::string all;
        for (const std::string& m : Messages(W.get()))
            all += "\n  " + m;
        return all;
    }
    void PrepareFolder() override
    {
        const std::string device = (Folder->Root + "Device").toStdString();
        std::filesystem::remove(device);
        std::filesystem::create_directory(device);
        for (const auto& f : std::filesystem::directory_iterator(VQX_BIN_DIR "/Device"))
            if (f.path().filename() != "DemoMeter.dev")
                std::filesystem::create_symlink(f.path(), device + "/" + f.path().filename().string());
        QFile in(QStringLiteral(VQX_BIN_DIR "/Device/DemoMeter.dev"));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QByteArray xml = in.readAll();
        const QByteArray end = "<P10><PropType>0</PropType><Name>End</Name></P10>";
        ASSERT_GE(xml.indexOf(end), 0) << "the demo meter's last group moved";
        xml.replace(end,
                    "<P10><PropType>2</PropType><Name>Beeper</Name><ParamType>9</ParamType><Address>12</Address>"
                    "<R>3</R><W>2</W><Size>1</Size><Default>0</Default><Data>0</Data><List>"
                    "<I0><Name>Off</Name><Data>0</Data></I0><I1><Name>On</Name><Data>1</Data></I1></List></P10>"
                    "<P11><PropType>2</PropType><Name>Range</Name><ParamType>0</ParamType><Address>13</Address>"
                    "<R>3</R><W>2</W><Size>1</Size><Default>0</Default><Data>0</Data><List>"
                    "<I0><Name>Low</Name><Data>0</Data></I0><I1><Name>Mid</Name><Data>5</Data></I1>"
                    "<I2><Name>High</Name><Data>10</Data></I2></List></P11>"
                    "<P12><PropType>0</PropType><Name>End</Name></P12>");
        QFile out(QString::fromStdString(device + "/DemoMeter.dev"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(xml);
        for (const char* c : {"set h 10 31", "set h 11 0", "set h 12 0"})
            ASSERT_EQ(Slave.Child.Command(c), "ok") << c;
    }

    TClsValueList* Grid() { return W->Prop->ValueList(); }
    QLineEdit* Editor() { return Grid()->findChild<QLineEdit*>("Edit"); }
    // Selects what the editor holds and types text over it, as an operator does.
    void TypeOver(const QString& text)
    {
        QTest::keyClick(Editor(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(Editor(), text);
    }
    // The grid takes edits and hands them to a plug-in.
    bool Editable() { return !Grid()->GetLock() && bool(Grid()->OnChangeProp); }
    int RowOf(const std::string& name)
    {
        for (int i = 0; i < Grid()->GetCount(); ++i)
            if (Grid()->GetItem(i)->Name == name)
                return i;
        return -1;
    }
    // The requests the slave answered unit 1 so far; -1 when it does not say.
    int FramesOf1()
    {
        const std::string f = Slave.Child.Command("frames 1");
        return f.rfind("frames ", 0) == 0 ? std::stoi(f.substr(7)) : -1;
    }
    // The register writes the slave received since the last look, "6:A=V;" each.
    std::string SlaveWrites()
    {
        const std::string w = Slave.Child.Command("writes");
        return w.rfind("writes ", 0) == 0 ? w.substr(7) : w;
    }
    // Moves the grid's selection to the row as the operator does: a click into the editor (or on
    // the first row in view when no row is selected) when the focus is elsewhere, then Up and Down
    // in the editor.
    void GoToRow(const std::string& name)
    {
        const int target = RowOf(name);
        ASSERT_GE(target, 0) << name;
        if (QApplication::focusWidget() != Editor()) {
            if (Editor()->isVisible())
                QTest::mouseClick(Editor(), Qt::LeftButton);
            else
                QTest::mouseClick(Grid(), Qt::LeftButton, {},
                                  QPoint(Grid()->MarginWidth() + 4, Grid()->RowHeight() / 2));
            ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Editor(); }, 60000)) << "no editor";
        }
        for (int step = 0; Grid()->ItemIndex() != target && step < 100; ++step)
            QTest::keyClick(Editor(), Grid()->ItemIndex() < target ? Qt::Key_Down : Qt::Key_Up);
        ASSERT_EQ(Grid()->ItemIndex(), target) << name;
    }
    struct TGridEdit {
        const char* Row;
        const char* Typed;  // nullptr: the item at Pick is picked from the row's list
        int Pick;
        const char* Writes;  // what the slave then received; empty: nothing
        const char* Panel;   // the refusal's line; empty: none
    };
    // One edit as the operator makes it in the grid's editor, and what the slave and the panel
    // then show; the title stays caption.
    void EditRow(const TGridEdit& e, const std::string& caption)
    {
        SCOPED_TRACE(std::string(e.Row) + " " + (e.Typed ? std::string("\"") + e.Typed + "\"" : std::to_string(e.Pick)));
        GoToRow(e.Row);
        if (HasFatalFailure())
            return;
        const std::string shown = Grid()->GetItem(RowOf(e.Row))->Value;
        const int lines = W->Messages->RowCount();
        // The keys go where the focus is: the grid's editor, as the operator left it.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_EQ(focus, Editor());
        if (e.Typed) {
            QTest::keyClick(focus, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(focus, QString::fromUtf8(e.Typed));
        } else {
            QTest::keyClick(focus, Qt::Key_Down, Qt::AltModifier);
            auto* list = Grid()->findChild<QListWidget*>("ListBox");
            ASSERT_TRUE(list && list->isVisible()) << "the row's list did not open";
            for (int step = 0; list->currentRow() != e.Pick && step < 10; ++step)
                QTest::keyClick(focus, list->currentRow() < e.Pick ? Qt::Key_Down : Qt::Key_Up);
            ASSERT_EQ(list->currentRow(), e.Pick);
        }
        QTest::keyClick(focus, Qt::Key_Return);
        std::string writes;
        if (*e.Writes) {
            EXPECT_TRUE(WaitFor([&] {
                writes += SlaveWrites();
                return writes == e.Writes && !Grid()->GetLock();
            }, 60000)) << "the slave received \"" << writes << "\"" << PanelText();
        } else {
            EXPECT_TRUE(WaitFor([&] { return HasMessage(W.get(), e.Panel, lines) && !Grid()->GetLock(); }, 60000))
                << "no \"" << e.Panel << "\"";
            EXPECT_EQ(SlaveWrites(), "") << "a refused edit sent something";
            EXPECT_TRUE(WaitFor([&] { return std::string(Grid()->GetItem(RowOf(e.Row))->Value) == shown; }, 60000))
                << "the row does not show the value in use";
        }
        if (*e.Writes && e.Typed) {
            EXPECT_EQ(std::string(Grid()->GetItem(RowOf(e.Row))->Value), e.Typed) << PanelText();
        } else if (*e.Writes) {
            EXPECT_EQ(Grid()->GetItem(RowOf(e.Row))->ItemIndex, e.Pick);
        }
        EXPECT_EQ(W->Prop->DeviceEdit()->text().toStdString(), caption);
        EXPECT_EQ(QApplication::focusWidget(), Editor()) << "the focus left the grid's editor";
        EXPECT_EQ(Grid()->ItemIndex(), RowOf(e.Row));
    }

    // Unit 1's Alarm limit written with the slave slowed: the keys typed during each write, and
    // what follows them after its end, go with the next Enter as typed.
    void TypeDuringOwnWrite(bool lastRow)
    {
        auto* tree = W->MySystem->findChild<QTreeWidget*>("vst");
        tree->setCurrentItem(TreeItem(W.get(), "1"));
        ASSERT_NO_FATAL_FAILURE(Connect());
        ASSERT_NO_FATAL_FAILURE(StartReadAll());
        QWidget* progress = ReadAllProgress();
        ASSERT_NE(progress, nullptr);
        ASSERT_TRUE(WaitFor([&] { return !progress->isVisible() && Editable(); }, 60000)) << "Read All did not end";
        ASSERT_NO_FATAL_FAILURE(Activate());
        GoToRow("Alarm limit");
        if (HasFatalFailure())
            return;
        ASSERT_EQ(Grid()->ItemIndex() == Grid()->GetCount() - 1, lastRow) << "the row is not where the case wants it";
        SlaveWrites();
        const struct {
            const char* entered;  // typed and entered before the write
            const char* during;   // typed while the write is under way
            const char* after;    // typed after the write's end, then Enter
            const char* written;  // what the slave then received
            const char* held;     // unit 1's register 10 at the end
        } cases[] = {
            {"46", "12", "0", "6:10=46;6:10=120;", "value 120"},
            {"47", "98", "7", "6:10=47;6:10=987;", "value 987"},
            {"55", "3", "", "6:10=55;6:10=3;", "value 3"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.entered) + " then " + c.during + " then " + c.after);
            ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Editor(); }, 60000));
            TypeOver(QString::fromUtf8(c.entered));
            // The write's reply waits until the keys are typed.
            ASSERT_NO_FATAL_FAILURE(Hold(0, 1));
            QTest::keyClick(Editor(), Qt::Key_Return);
            ASSERT_TRUE(WaitFor([&] { return Grid()->GetLock(); }, 60000)) << "the write did not lock the row";
            QTest::keyClicks(Editor(), QString::fromUtf8(c.during));
            ASSERT_TRUE(Held()) << "the write did not reach the slave";
            EXPECT_TRUE(Grid()->GetLock()) << "the write ended before the keys were typed";
            ASSERT_NO_FATAL_FAILURE(Release());
            ASSERT_TRUE(WaitFor([&] { return !Grid()->GetLock(); }, 60000)) << "the write did not end";
            EXPECT_EQ(Editor()->text().toStdString(), c.during) << "the keys typed during the write were dropped";
            EXPECT_EQ(QApplication::focusWidget(), Editor()) << "the focus left the grid's editor";
            QTest::keyClicks(Editor(), QString::fromUtf8(c.after));
            QTest::keyClick(Editor(), Qt::Key_Return);
            std::string writes;
            EXPECT_TRUE(WaitFor([&] { return (writes += SlaveWrites()) == c.written && !Grid()->GetLock(); }, 60000))
                << "the slave received \"" << writes << "\"";
            EXPECT_EQ(Slave.Child.Command("get h 10 1"), c.held);
        }
    }
};

// Consecutive edits of one connected unit's writable rows after Read All, typed into the row's
// editor or picked from its list with the keyboard, the focus staying in the grid: each reaches the
// slave's register or is refused with its panel line and nothing sent, and the panel's title names
// the unit the whole way. Alarm limit (register 10 as the slave counts, 0-based) is an unsigned
// word, 0 ~ 9999, no decimals; Beeper (11) is on/off; Range (12) a list Low 0, Mid 5, High 10.
TEST_F(DemoGridEdits, EveryGridEditOfAUnitReachesTheSlaveOrIsRefusedWithItsLine)
{
    const std::string caption = "   DM-200 Demo Meter >> 1";
    auto* tree = W->MySystem->findChild<QTreeWidget*>("vst");
    tree->setCurrentItem(TreeItem(W.get(), "1"));
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(StartReadAll());
    QWidget* progress = ReadAllProgress();
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(WaitFor([&] { return !progress->isVisible() && !Grid()->GetLock(); }, 60000)) << "Read All did not end";
    ASSERT_GE(RowOf("Range"), 0) << "the rows picked from a list are not on show";
    ASSERT_EQ(W->Prop->DeviceEdit()->text().toStdString(), caption);
    SlaveWrites();
    ASSERT_NO_FATAL_FAILURE(Activate());

    const TGridEdit edits[] = {
        {"Alarm limit", "40", -1, "6:10=40;", ""},
        {"Alarm limit", "41", -1, "6:10=41;", ""},
        {"Alarm limit", "1.25", -1, "", "Unit 1, Alarm limit: \"1.25\" is not a whole number: nothing written"},
        {"Alarm limit", "abc", -1, "", "Unit 1, Alarm limit: \"abc\" is not a number: nothing written"},
        {"Alarm limit", "10000", -1, "", "Unit 1, Alarm limit: \"10000\" is outside 0 ~ 9999: nothing written"},
        {"Alarm limit", "9999", -1, "6:10=9999;", ""},
        {"Beeper", nullptr, 1, "6:11=1;", ""},
        {"Beeper", nullptr, 0, "6:11=0;", ""},
        {"Beeper", nullptr, 1, "6:11=1;", ""},
        {"Range", nullptr, 2, "6:12=10;", ""},
        {"Range", nullptr, 1, "6:12=5;", ""},
        {"Alarm limit", "42", -1, "6:10=42;", ""},
        {"Range", nullptr, 0, "6:12=0;", ""},
        {"Alarm limit", "0", -1, "6:10=0;", ""},
    };
    for (const TGridEdit& e : edits) {
        EditRow(e, caption);
        if (HasFatalFailure())
            return;
    }
    const std::pair<const char*, const char*> held[] = {{"get h 10", "value 0"}, {"get h 11", "value 1"},
                                                        {"get h 12", "value 0"}};
    for (const auto& [ask, value] : held)
        EXPECT_EQ(Slave.Child.Command(ask), value) << ask;
}

// Unit 2 of the demo is on show while unit 1 works: after the device's Read All (which reads unit 1,
// then unit 2), picked during a slowed Read All of unit 1, and picked during a write of unit 1
// whose reply comes 0.8 s late. Each time the rows under "... >> 2" stay unit 2's the whole way,
// and its edits, typed and picked, reach unit 2's registers or are refused with their line, while
// unit 1's registers keep what unit 1 was given.
TEST_F(DemoGridEdits, TheUnitOnShowKeepsItsRowsAndEditsWhileAnotherUnitWorks)
{
    const std::string caption1 = "   DM-200 Demo Meter >> 1", caption2 = "   DM-200 Demo Meter >> 2";
    auto* tree = W->MySystem->findChild<QTreeWidget*>("vst");
    QTreeWidgetItem* unit1 = TreeItem(W.get(), "1");
    QTreeWidgetItem* unit2 = TreeItem(W.get(), "2");
    ASSERT_TRUE(unit1 && unit2 && unit1->parent());
    tree->setCurrentItem(unit1);
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(Activate());

    auto title = [&] { return W->Prop->DeviceEdit()->text().toStdString(); };
    auto shown = [&](const char* row) {
        const int at = RowOf(row);
        return at < 0 ? std::string("<no row>") : std::string(Grid()->GetItem(at)->Value);
    };
    auto editable = [&] { return Editable(); };
    // On every pass of the event loop: the rows under unit 2's title are unit 2's.
    std::string wrong;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (wrong.empty() && title() == caption2 && shown("Unit Address") != "2")
            wrong = "Unit Address " + shown("Unit Address") + ", Alarm limit " + shown("Alarm limit");
    });
    watch.start();
    // Unit 2's title over unit 2's rows, its alarm limit as given.
    auto unit2Shown = [&](const char* limit) {
        EXPECT_EQ(title(), caption2);
        EXPECT_EQ(shown("Unit Address"), "2");
        EXPECT_EQ(shown("Alarm limit"), limit);
    };
    // Unit 1 picked again: its title, and its rows taking edits.
    auto unit1Editable = [&] {
        tree->setCurrentItem(unit1);
        return WaitFor([&] { return title() == caption1 && editable(); }, 60000);
    };
    // Edits of unit 2, then what the slave's registers hold ("get h A U" and its answer).
    auto edit = [&](std::initializer_list<TGridEdit> edits,
                    std::initializer_list<std::pair<const char*, const char*>> held) {
        SlaveWrites();
        for (const TGridEdit& e : edits) {
            EditRow(e, caption2);
            if (HasFatalFailure())
                return;
        }
        for (const auto& [ask, value] : held)
            EXPECT_EQ(Slave.Child.Command(ask), value) << ask;
    };

    {
        SCOPED_TRACE("after the device's Read All");
        tree->setCurrentItem(unit1->parent());
        QMenu* menu = NodeMenu("DeviceMenu");
        ASSERT_NE(menu, nullptr);
        ASSERT_GE(menu->actions().size(), 6);
        emit menu->aboutToShow();
        ASSERT_TRUE(menu->actions()[5]->isEnabled()) << menu->actions()[5]->text().toStdString();
        menu->actions()[5]->trigger();
        ASSERT_TRUE(WaitFor([&] {
            emit menu->aboutToShow();
            return menu->actions()[5]->isEnabled() && title() == caption2 && editable();
        }, 60000)) << "the read ended with \"" << title() << "\", the grid locked " << Grid()->GetLock()
                   << ", a handler " << bool(Grid()->OnChangeProp);
        edit({{"Alarm limit", "77", -1, "6:10=77;", ""},
              {"Alarm limit", "abc", -1, "", "Unit 2, Alarm limit: \"abc\" is not a number: nothing written"},
              {"Beeper", nullptr, 1, "6:11=1;", ""}},
             {{"get h 10 2", "value 77"}, {"get h 11 2", "value 1"}, {"get h 10 1", "value 31"}});
        if (HasFatalFailure())
            return;
    }
    {
        SCOPED_TRACE("picked during unit 1's slowed Read All");
        ASSERT_TRUE(unit1Editable());
        ASSERT_EQ(Slave.Child.Command("delay 200"), "ok");
        const int before = FramesOf1();
        ASSERT_NO_FATAL_FAILURE(StartReadAll());  // of unit 1
        tree->setCurrentItem(unit2);
        unit2Shown("77");
        EXPECT_FALSE(editable()) << "an edit now would look taken and go nowhere";
        // Unit 1's read goes on meanwhile.
        EXPECT_TRUE(WaitFor([&] { return FramesOf1() >= before + 2; }, 60000));
        unit2Shown("77");
        ASSERT_TRUE(WaitFor(editable, 60000)) << "the grid takes no edit after the read";
        ASSERT_EQ(Slave.Child.Command("delay 0"), "ok");
        unit2Shown("77");
        edit({{"Alarm limit", "78", -1, "6:10=78;", ""},
              {"Alarm limit", "10000", -1, "",
               "Unit 2, Alarm limit: \"10000\" is outside 0 ~ 9999: nothing written"},
              {"Range", nullptr, 2, "6:12=10;", ""}},
             {{"get h 10 2", "value 78"}, {"get h 12 2", "value 10"}, {"get h 10 1", "value 31"}});
        if (HasFatalFailure())
            return;
    }
    {
        SCOPED_TRACE("picked during unit 1's late write");
        ASSERT_TRUE(unit1Editable());
        GoToRow("Alarm limit");
        if (HasFatalFailure())
            return;
        TypeOver(QStringLiteral("61"));
        ASSERT_EQ(Slave.Child.Command("late 800"), "ok");
        QTest::keyClick(Editor(), Qt::Key_Return);
        tree->setCurrentItem(unit2);
        unit2Shown("78");
        std::string first;  // the slave answers a command once its late reply is out
        EXPECT_TRUE(WaitFor([&] { return (first += SlaveWrites()) == "6:10=61;"; }, 60000)) << first << PanelText();
        edit({{"Alarm limit", "79", -1, "6:10=79;", ""}, {"Beeper", nullptr, 0, "6:11=0;", ""}},
             {{"get h 10 2", "value 79"}, {"get h 11 2", "value 0"}, {"get h 10 1", "value 61"}});
        if (HasFatalFailure())
            return;
        unit2Shown("79");
    }
    watch.stop();
    EXPECT_EQ(wrong, "") << "unit 2's title over another unit's rows";
}

// The lock on the grid while unit 1 reads all its parameters is its plug-in's: unit 2 picked during
// the read shows its rows locked and says why; a DAQ tag, a DAQ group or an IO-list row picked then
// fills the grid with its own rows, which take edits at once and after the read; unit 2 picked
// again after the read takes its edits. (The catalogue takes no pick while connected; its entry
// taking the lock off is the property panel's test.)
TEST_F(DemoGridEdits, TheBusyLockStaysWithTheBusyUnitsRows)
{
    const std::string caption2 = "   DM-200 Demo Meter >> 2";
    auto* tree = W->MySystem->findChild<QTreeWidget*>("vst");
    QTreeWidgetItem* unit1 = TreeItem(W.get(), "1");
    QTreeWidgetItem* unit2 = TreeItem(W.get(), "2");
    ASSERT_TRUE(unit1 && unit2);
    tree->setCurrentItem(unit1);
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(Activate());
    auto* status = W->Prop->findChild<QLabel*>("pnlStatus");
    ASSERT_NE(status, nullptr);
    auto editable = [&] { return Editable(); };
    QWidget* progress = ReadAllProgress();
    ASSERT_NE(progress, nullptr);
    // A click on the list's first row, the focus already in the list (its arrival makes a first row
    // current, which is no pick); the DAQ list's tag tree by the keys as in the other test (Down
    // from the group to its first tag, then Up back to the group).
    auto click = [](QTreeWidget* t) {
        t->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(WaitFor([&] { return t->hasFocus(); }, 60000));
        QTreeWidgetItem* top = t->topLevelItem(0);
        ASSERT_NE(top, nullptr);
        t->scrollToItem(top);
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(top).center());
    };
    auto keys = [](QTreeWidget* t, bool group) {
        t->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(WaitFor([&] { return t->hasFocus(); }, 60000));
        QTest::keyClick(t, Qt::Key_Down);
        if (group)
            QTest::keyClick(t, Qt::Key_Up);
    };
    const struct {
        const char* what;
        const char* dock;
        QTreeWidget* list;
        std::function<void(QTreeWidget*)> pick;
        bool tag;
    } cases[] = {
        {"a DAQ tag", "pnlToolDAQList", W->DAQList->TagTree(), [&](QTreeWidget* t) { keys(t, false); }, true},
        {"a DAQ group", "pnlToolDAQList", W->DAQList->TagTree(), [&](QTreeWidget* t) { keys(t, true); }, false},
        {"an IO-list row", "pnlToolIOList", W->IOList->Tree(), click, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tree->setCurrentItem(unit1);
        ASSERT_TRUE(WaitFor(editable, 60000));
        // The read waits at its first reply until the pick is made.
        ASSERT_NO_FATAL_FAILURE(Hold(0, 1));
        ASSERT_NO_FATAL_FAILURE(StartReadAll());  // of unit 1
        ASSERT_TRUE(progress->isVisible()) << "Read All did not start";
        tree->setCurrentItem(unit2);
        EXPECT_EQ(W->Prop->DeviceEdit()->text().toStdString(), caption2);
        EXPECT_FALSE(editable());
        EXPECT_EQ(status->text().toStdString(), "unit 1 is reading: edits wait until it ends");
        W->findChild<QDockWidget*>(c.dock)->raise();
        ASSERT_TRUE(WaitFor([&] { return c.list->isVisible(); }, 60000));
        c.pick(c.list);
        if (HasFatalFailure())
            return;
        // The read waits at the slave: the pick came during it.
        ASSERT_TRUE(Held()) << "the read did not reach the slave";
        EXPECT_NE(W->Prop->DeviceEdit()->text().toStdString(), caption2) << "the pick took the grid";
        EXPECT_FALSE(Grid()->GetLock()) << "the rows picked are not the busy plug-in's";
        EXPECT_EQ(status->text().toStdString(), "");
        ASSERT_NO_FATAL_FAILURE(Release());
        ASSERT_TRUE(WaitFor([&] { return !progress->isVisible(); }, 60000)) << "Read All did not end";
        EXPECT_FALSE(Grid()->GetLock()) << "locked after the read";
        if (c.tag) {
            // The tag's own rows take an edit: its description, typed into the grid.
            const int at = RowOf("Description");
            ASSERT_GE(at, 0);
            Grid()->SetItemIndex(at);
            QTest::mouseClick(Editor(), Qt::LeftButton);
            ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Editor(); }, 60000));
            TypeOver(QStringLiteral("boiler"));
            QTest::keyClick(Editor(), Qt::Key_Return);
            EXPECT_EQ(std::string(Grid()->GetItem(at)->Value), "boiler");
        }
    }
    // Unit 2 picked after the reads takes its edits: its name, typed into the grid.
    W->findChild<QDockWidget*>("pnlToolMySystem")->raise();
    tree->setCurrentItem(unit1);  // unit 2 is still the tree's current node
    tree->setCurrentItem(unit2);
    ASSERT_EQ(W->Prop->DeviceEdit()->text().toStdString(), caption2);
    ASSERT_TRUE(WaitFor(editable, 60000));
    GoToRow("Unit Name");
    if (HasFatalFailure())
        return;
    TypeOver(QStringLiteral("Tank"));
    QTest::keyClick(Editor(), Qt::Key_Return);
    EXPECT_EQ(std::string(Grid()->GetItem(RowOf("Unit Name"))->Value), "Tank");
    EXPECT_EQ(W->Prop->DeviceEdit()->text().toStdString(), caption2);
}

// Unit 2's editor clicked while unit 1 reads all its parameters (a slowed slave): the grid is
// locked and says edits wait; "1", "2" typed then stay in the editor, and "0" and Enter after the
// read write 120 to unit 2, never the 0 alone. Esc during the lock drops what was typed: the value
// typed after the read goes alone.
TEST_F(DemoGridEdits, KeysTypedDuringAnotherUnitsReadGoWithTheEntryAfterIt)
{
    const std::string caption2 = "   DM-200 Demo Meter >> 2";
    auto* tree = W->MySystem->findChild<QTreeWidget*>("vst");
    QTreeWidgetItem* unit1 = TreeItem(W.get(), "1");
    QTreeWidgetItem* unit2 = TreeItem(W.get(), "2");
    ASSERT_TRUE(unit1 && unit2);
    tree->setCurrentItem(unit1);
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(Activate());
    auto* status = W->Prop->findChild<QLabel*>("pnlStatus");
    ASSERT_NE(status, nullptr);
    QWidget* progress = ReadAllProgress();
    ASSERT_NE(progress, nullptr);
    // Unit 2's parameters are read first: its rows then take edits.
    tree->setCurrentItem(unit2);
    ASSERT_TRUE(WaitFor([&] { return Editable(); }, 60000));
    ASSERT_NO_FATAL_FAILURE(StartReadAll());
    ASSERT_TRUE(WaitFor([&] { return !progress->isVisible() && Editable(); }, 60000)) << "Read All did not end";
    const struct {
        const char* what;
        std::vector<int> locked;  // keys during the read (a character, or a Qt::Key)
        const char* kept;         // the editor's text when the read ended
        const char* after;        // typed after the read, then Enter
        const char* written;      // what the slave then received
        const char* held;         // unit 2's register 10 at the end
    } cases[] = {
        {"digits across the read's end", {'1', '2'}, "12", "0", "6:10=120;", "value 120"},
        {"Esc during the read", {'4', '4', Qt::Key_Escape}, "120", "5", "6:10=5;", "value 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tree->setCurrentItem(unit2);
        ASSERT_TRUE(WaitFor([&] { return Editable() && W->Prop->DeviceEdit()->text().toStdString() == caption2; },
                            60000));
        GoToRow("Alarm limit");
        if (HasFatalFailure())
            return;
        const int row = Grid()->ItemIndex();
        tree->setCurrentItem(unit1);
        ASSERT_TRUE(WaitFor([&] { return Editable(); }, 60000));
        // The read waits at its first reply until the keys are typed; its refreshes come after them.
        ASSERT_NO_FATAL_FAILURE(Hold(0, 1));
        ASSERT_NO_FATAL_FAILURE(StartReadAll());  // of unit 1
        ASSERT_TRUE(progress->isVisible()) << "Read All did not start";
        tree->setCurrentItem(unit2);
        ASSERT_EQ(W->Prop->DeviceEdit()->text().toStdString(), caption2);
        ASSERT_FALSE(Editable());
        EXPECT_EQ(status->text().toStdString(), "unit 1 is reading: edits wait until it ends");
        ASSERT_EQ(Grid()->ItemIndex(), row) << "the row typed into is not the one on show";
        SlaveWrites();
        // The operator clicks the editor of the row on show and types while the read goes on.
        QTest::mouseClick(Editor(), Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Editor(); }, 60000));
        for (int k : c.locked) {
            if (k < 0x100)
                QTest::keyClick(Editor(), static_cast<char>(k));
            else
                QTest::keyClick(Editor(), static_cast<Qt::Key>(k));
        }
        ASSERT_TRUE(Held()) << "the read did not reach the slave";
        EXPECT_FALSE(Editable()) << "the read ended before the keys were typed";
        const int before = FramesOf1();
        ASSERT_NO_FATAL_FAILURE(Release());
        EXPECT_TRUE(WaitFor([&] { return FramesOf1() >= before + 2; }, 60000)) << "the read went on";
        ASSERT_TRUE(WaitFor([&] { return !progress->isVisible() && Editable(); }, 60000)) << "Read All did not end";
        EXPECT_EQ(Editor()->text().toStdString(), c.kept);
        if (QApplication::focusWidget() != Editor())
            QTest::mouseClick(Editor(), Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Editor(); }, 60000));
        QTest::keyClicks(Editor(), QString::fromUtf8(c.after));
        QTest::keyClick(Editor(), Qt::Key_Return);
        std::string writes;
        EXPECT_TRUE(WaitFor([&] { return (writes += SlaveWrites()) == c.written && !Grid()->GetLock(); }, 60000))
            << "the slave received \"" << writes << "\"";
        EXPECT_EQ(Slave.Child.Command("get h 10 2"), c.held);
        EXPECT_EQ(Slave.Child.Command("get h 10 1"), "value 31") << "unit 1 was written";
    }
}

// Digits typed into a row while its own write is under way stay in its editor through the write's
// end, and the next Enter sends them with what follows, as typed: the slave never receives the
// last digits of a number alone (a write of 46, then "12" during it and "0" after it, is 120).
// Alarm limit is the unit's last row in the demo description as shipped, and a row among others
// with the grid's rows added.
class DemoShippedRows : public DemoGridEdits {
protected:
    void PrepareFolder() override {}
};

TEST_F(DemoGridEdits, KeysTypedDuringARowsOwnWriteGoWholeWithTheNextEnter)
{
    ASSERT_NO_FATAL_FAILURE(TypeDuringOwnWrite(false));
}

TEST_F(DemoShippedRows, KeysTypedDuringTheLastRowsOwnWriteGoWholeWithTheNextEnter)
{
    ASSERT_NO_FATAL_FAILURE(TypeDuringOwnWrite(true));
}

// A unit's name typed while a device-wide Read All moves the panel from that unit to the next one
// goes to no unit: the text typed before the move is dropped with a line naming the unit and the
// row, and the keys typed after it reach no editor, so neither unit's name takes a part of it.
TEST_F(DemoGridEdits, ANameTypedWhileTheDevicesReadAllMovesOnGoesToNoUnit)
{
    const std::string caption1 = "   DM-200 Demo Meter >> 1";
    const std::string caption2 = "   DM-200 Demo Meter >> 2";
    auto* tree = W->MySystem->findChild<QTreeWidget*>("vst");
    QTreeWidgetItem* unit1 = TreeItem(W.get(), "1");
    QTreeWidgetItem* unit2 = TreeItem(W.get(), "2");
    ASSERT_TRUE(unit1 && unit2);
    auto title = [&] { return W->Prop->DeviceEdit()->text().toStdString(); };
    auto nameOf = [&](QTreeWidgetItem* unit) {
        tree->setCurrentItem(unit);
        const int row = RowOf("Unit Name");
        return row < 0 ? std::string("(no row)") : std::string(Grid()->GetItem(row)->Value);
    };
    tree->setCurrentItem(unit1);
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(Activate());
    ASSERT_TRUE(WaitFor([&] { return Editable(); }, 60000));
    const std::string name1 = nameOf(unit1);
    const std::string name2 = nameOf(unit2);
    tree->setCurrentItem(unit1);
    ASSERT_TRUE(WaitFor([&] { return Editable() && title() == caption1; }, 60000));
    GoToRow("Unit Name");
    if (HasFatalFailure())
        return;
    const int lines = W->Messages->RowCount();
    QWidget* progress = ReadAllProgress();
    ASSERT_NE(progress, nullptr);
    SlaveWrites();
    // Unit 1's read waits at its first reply until the name is typed.
    ASSERT_NO_FATAL_FAILURE(Hold(0, 1));
    QMenu* menu = NodeMenu("DeviceMenu");
    ASSERT_NE(menu, nullptr);
    ASSERT_GE(menu->actions().size(), 6);
    emit menu->aboutToShow();
    ASSERT_TRUE(menu->actions()[5]->isEnabled()) << menu->actions()[5]->text().toStdString();
    menu->actions()[5]->trigger();
    ASSERT_EQ(title(), caption1) << "the device's read did not start with unit 1";
    if (QApplication::focusWidget() != Editor())
        QTest::mouseClick(Editor(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Editor(); }, 60000));
    ASSERT_EQ(Grid()->ItemIndex(), RowOf("Unit Name"));
    TypeOver(QStringLiteral("Tan"));
    ASSERT_TRUE(Held()) << "unit 1's read did not reach the slave";
    ASSERT_EQ(title(), caption1) << "the read moved on before the name was typed";
    // Unit 2's read, in its turn, waits at its first reply until the rest of the name is typed.
    ASSERT_NO_FATAL_FAILURE(Hold(0, 2));
    ASSERT_NO_FATAL_FAILURE(Release());
    ASSERT_TRUE(WaitFor([&] { return title() == caption2; }, 60000)) << "the read did not move to unit 2";
    // The rest of the name, typed as the operator goes on, and its Enter.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("k1"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(Held()) << "unit 2's read did not reach the slave";
    EXPECT_NE(Editor()->text().toStdString(), "k1") << "unit 2's editor took the keys typed for unit 1";
    ASSERT_NO_FATAL_FAILURE(Release());
    EXPECT_TRUE(WaitFor([&] {
        return HasMessage(W.get(), "Unit 1, Unit Name: \"Tan\" was not entered: the panel moved to unit 2", lines);
    }, 60000)) << "the text typed was dropped without a line";
    ASSERT_TRUE(WaitFor([&] {
        emit menu->aboutToShow();
        return menu->actions()[5]->isEnabled() && !progress->isVisible() && Editable();
    }, 60000)) << "the device's read did not end";
    EXPECT_EQ(nameOf(unit2), name2);
    EXPECT_EQ(nameOf(unit1), name1);
    EXPECT_EQ(SlaveWrites(), "");
}

// The unit on show reading all its parameters: its parameter rows take no key and the panel says
// why, beside the progress bar. A DAQ tag picked during the read keeps the grid after it: the
// read's end leaves neither the unit's rows nor its row hint there.
TEST_F(DemoGridEdits, AUnitsOwnReadSaysWhyItsRowsTakeNoKeyAndLeavesOtherRowsAlone)
{
    const std::string caption1 = "   DM-200 Demo Meter >> 1";
    const std::string hint = "Read All: no edits";
    auto* tree = W->MySystem->findChild<QTreeWidget*>("vst");
    QTreeWidgetItem* unit1 = TreeItem(W.get(), "1");
    ASSERT_TRUE(unit1);
    tree->setCurrentItem(unit1);
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(Activate());
    auto* status = W->Prop->findChild<QLabel*>("pnlStatus");
    ASSERT_NE(status, nullptr);
    QWidget* progress = ReadAllProgress();
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Editable(); }, 60000));
    ASSERT_NO_FATAL_FAILURE(StartReadAll());
    ASSERT_TRUE(WaitFor([&] { return !progress->isVisible() && Editable(); }, 60000)) << "Read All did not end";
    GoToRow("Alarm limit");
    if (HasFatalFailure())
        return;
    // The read waits at its first reply until the tag is picked.
    ASSERT_NO_FATAL_FAILURE(Hold(0, 1));
    const int propDockWidth = W->findChild<QDockWidget*>("pnToolProp")->width();
    ASSERT_NO_FATAL_FAILURE(StartReadAll());
    ASSERT_TRUE(progress->isVisible());
    EXPECT_EQ(status->text().toStdString(), hint) << "the read's start";
    EXPECT_TRUE(Editor()->isReadOnly()) << "a parameter row takes keys during its unit's read";
    // Up and down again: entering a parameter row says why too.
    QTest::keyClick(Editor(), Qt::Key_Up);
    QTest::keyClick(Editor(), Qt::Key_Down);
    EXPECT_EQ(status->text().toStdString(), hint) << "entering the row";
    EXPECT_GE(progress->geometry().left(), status->width() / 2 - 1) << "the progress bar covers the reason";
    EXPECT_LE(status->contentsRect().left() + status->fontMetrics().horizontalAdvance(status->text()),
              progress->geometry().left())
        << "the progress bar cuts the reason";
    EXPECT_EQ(W->findChild<QDockWidget*>("pnToolProp")->width(), propDockWidth) << "the reason widened the dock";
    EXPECT_EQ(W->Prop->DeviceEdit()->text().toStdString(), caption1);

    // A DAQ tag picked during the read, as the operator does: Down from the group to its first tag.
    W->findChild<QDockWidget*>("pnlToolDAQList")->raise();
    QTreeWidget* tags = W->DAQList->TagTree();
    ASSERT_TRUE(WaitFor([&] { return tags->isVisible(); }, 60000));
    tags->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(WaitFor([&] { return tags->hasFocus(); }, 60000));
    QTest::keyClick(tags, Qt::Key_Down);
    const std::string tagTitle = W->Prop->DeviceEdit()->text().toStdString();
    ASSERT_NE(tagTitle, caption1) << "the pick took the grid";
    const TPropList* tagRows = Grid()->GetSourceList();
    ASSERT_TRUE(Held()) << "the read did not reach the slave";
    ASSERT_TRUE(progress->isVisible()) << "the read ended before the pick";
    ASSERT_NO_FATAL_FAILURE(Release());
    ASSERT_TRUE(WaitFor([&] { return !progress->isVisible(); }, 60000)) << "Read All did not end";
    EXPECT_EQ(W->Prop->DeviceEdit()->text().toStdString(), tagTitle);
    EXPECT_EQ(Grid()->GetSourceList(), tagRows) << "the read's end took the grid back";
    EXPECT_FALSE(Grid()->GetLock());
    EXPECT_FALSE(bool(Grid()->OnEnterIndex)) << "the unit's row hint stayed on the tag's rows";
    for (int row = 0; row < Grid()->GetCount(); ++row) {
        Grid()->SetItemIndex(row);
        EXPECT_EQ(status->text().toStdString(), "") << "a hint on the tag's row " << Grid()->GetItem(row)->Name;
    }
}

#ifdef VQX_BSC_SIM
// The demo's Modbus units beside a BSC unit (the TX-4 sample, unit 3, on a serial line to our
// simulator), each plug-in reading all its parameters while the other does. The operator is on a
// unit of the plug-in still reading when the other's read ends: the grid stays locked with that
// reason and no handler, and the name typed meanwhile goes to the unit picked once its own
// plug-in's read ends. After both, an edit of each plug-in's unit reaches its instrument.
TEST_F(DemoGridEdits, AModbusAndABscReadAllOverlapEachPluginsLockIsItsOwn)
{
    commtest::TPtyPair pair;
    ASSERT_TRUE(pair.Ok());
    commtest::TChild sim;
    ASSERT_TRUE(sim.Start({VQX_BSC_SIM, pair.A(), "crc", "3"}));
    ASSERT_EQ(sim.ReadLine(60000), "ready");
    ASSERT_EQ(sim.Command("set 3 A1 5 0"), "ok");
    vqx::app::TfrmMySystem* form = W->MySystem;
    ASSERT_TRUE(form->CatalogLinks);
    TLinkData* tx4 = nullptr;
    for (TLinkData* l : *form->CatalogLinks)
        if (l->Description && l->Description->FileName() == "TX4Controller.dev")
            tx4 = l;
    ASSERT_NE(tx4, nullptr);
    form->Editor->RunInterfaceDialog = [](vqx::host::TfrmComInterface& d, auto done) {
        d.vst->setCurrentItem(d.vst->topLevelItem(0));
        done(true);
    };
    form->Editor->RunUnitDialog = [](vqx::host::TfrmDevNodeList& d, auto done) {
        d.edtNum->setText("3");
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(d.edtNum, &enter);
        done(true);
    };
    vqx::app::TDevNode* bscDevice = form->AddDevice(tx4);
    ASSERT_NE(bscDevice, nullptr);
    TPinzVqx* bscPort = bscDevice->Link->Instance->Parent;
    ASSERT_TRUE(bscPort && bscPort->Info.Type == PT_SERIAL);
    bscPort->PropList->Items[6]->SetItems({commtest::TPtyPair::Resolve(pair.B()) + "=pty"});
    bscPort->PropList->Items[6]->ItemIndex = 0;
    form->Editor->AddUnits(bscDevice);
    ASSERT_EQ(bscDevice->Children.size(), 1u);
    TLinkData* bscUnit = bscDevice->Children[0]->Link;
    form->Editor->RunInterfaceDialog = {};
    form->Editor->RunUnitDialog = {};
    form->UpdateRows();

    auto* tree = form->findChild<QTreeWidget*>("vst");
    QTreeWidgetItem* unit1 = TreeItem(W.get(), "1");
    QTreeWidgetItem* unit2 = TreeItem(W.get(), "2");
    QTreeWidgetItem* unit3 = TreeItem(W.get(), "3");
    ASSERT_TRUE(unit1 && unit2 && unit3) << [&] {
        std::string all;
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            all += (*it)->text(0).toStdString() + "|";
        return all;
    }();
    tree->setCurrentItem(unit1);
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_TRUE(WaitFor([&] { return LinkLoadInt(bscUnit->State) == 1; }, 60000)) << "the BSC unit is not connected";
    ASSERT_NO_FATAL_FAILURE(Activate());
    auto* status = W->Prop->findChild<QLabel*>("pnlStatus");
    ASSERT_NE(status, nullptr);
    auto title = [&] { return W->Prop->DeviceEdit()->text().toStdString(); };
    const std::string caption1 = "   DM-200 Demo Meter >> 1", caption2 = "   DM-200 Demo Meter >> 2",
                      caption3 = "   TX-4 Temperature Controller >> 3";
    // A unit's menu command: Read All of a Modbus unit (7) or a BSC unit (5).
    auto readAll = [&](QTreeWidgetItem* unit, int item) {
        tree->setCurrentItem(unit);
        QMenu* menu = unit == unit3 ? bscUnit->PopupMenu : UnitMenu();
        ASSERT_NE(menu, nullptr);
        emit menu->aboutToShow();
        ASSERT_TRUE(menu->actions()[item]->isEnabled()) << menu->actions()[item]->text().toStdString();
        menu->actions()[item]->trigger();
    };
    // Whether each plug-in reads: its device menu offers no command while one of its units does.
    QMenu* bscDeviceMenu = bscDevice->Link->PopupMenu;
    ASSERT_NE(bscDeviceMenu, nullptr);
    auto bscReads = [&] {
        emit bscDeviceMenu->aboutToShow();
        return !bscDeviceMenu->actions()[3]->isEnabled();
    };
    QMenu* modbusUnitMenu = UnitMenu();
    auto modbusReads = [&] {
        emit modbusUnitMenu->aboutToShow();
        return !modbusUnitMenu->actions()[7]->isEnabled();
    };
    // Both units' rows read before the overlaps, so that their rows take edits.
    // Each read of the unit on show says why its parameter rows take no key meanwhile.
    for (QTreeWidgetItem* u : {unit2, unit3}) {
        ASSERT_NO_FATAL_FAILURE(readAll(u, u == unit3 ? 5 : 7));
        EXPECT_EQ(status->text().toStdString(), "Read All: no edits");
        ASSERT_TRUE(WaitFor([&] { return !bscReads() && !modbusReads() && Editable(); }, 60000));
        EXPECT_EQ(status->text().toStdString(), "") << "the read's line stayed after it";
    }
    // The row typed into in both: "Unit Name", row 6 of every unit's general rows.
    GoToRow("Unit Name");
    if (HasFatalFailure())
        return;
    const int nameRow = Grid()->ItemIndex();
    auto typeWhileLocked = [&](const char* text) {
        ASSERT_EQ(Grid()->ItemIndex(), nameRow);
        QTest::mouseClick(Editor(), Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Editor(); }, 60000));
        QTest::keyClicks(Editor(), QString::fromUtf8(text));
        EXPECT_EQ(Editor()->text().toStdString(), text);
    };
    auto enterTyped = [&](const char* text) {
        ASSERT_EQ(Editor()->text().toStdString(), text) << "what was typed during the lock";
        if (QApplication::focusWidget() != Editor())
            QTest::mouseClick(Editor(), Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Editor(); }, 60000));
        QTest::keyClick(Editor(), Qt::Key_Return);
    };

    {
        SCOPED_TRACE("the Modbus read ends while the BSC unit on show still reads");
        ASSERT_EQ(sim.Command("silent 1000 3"), "ok");  // the BSC read waits out every attempt
        ASSERT_NO_FATAL_FAILURE(readAll(unit3, 5));
        // The Modbus read waits at its first reply until the name is typed.
        ASSERT_NO_FATAL_FAILURE(Hold(0, 1));
        ASSERT_NO_FATAL_FAILURE(readAll(unit1, 7));
        tree->setCurrentItem(unit3);
        ASSERT_EQ(title(), caption3);
        ASSERT_FALSE(Editable());
        const std::string reason = status->text().toStdString();
        EXPECT_EQ(reason, "unit 3 is reading: its parameters take edits when it ends, other edits wait until then");
        ASSERT_NO_FATAL_FAILURE(typeWhileLocked("Oven2"));
        ASSERT_TRUE(Held()) << "the Modbus read did not reach the slave";
        ASSERT_NO_FATAL_FAILURE(Release());
        ASSERT_TRUE(WaitFor([&] { return !modbusReads(); }, 60000)) << "the Modbus read did not end";
        ASSERT_TRUE(bscReads()) << "the BSC read ended first: no overlap";
        EXPECT_EQ(title(), caption3);
        EXPECT_TRUE(Grid()->GetLock()) << "the Modbus read's end unlocked the BSC unit's rows";
        EXPECT_FALSE(bool(Grid()->OnChangeProp));
        EXPECT_EQ(status->text().toStdString(), reason);
        ASSERT_EQ(sim.Command("silent 0"), "ok");
        ASSERT_TRUE(WaitFor([&] { return !bscReads() && Editable(); }, 60000)) << "the BSC read did not end";
        EXPECT_EQ(title(), caption3);
        ASSERT_NO_FATAL_FAILURE(enterTyped("Oven2"));
        EXPECT_TRUE(WaitFor([&] { return *bscUnit->UnitName == "Oven2"; }, 60000)) << *bscUnit->UnitName;
    }
    {
        SCOPED_TRACE("the BSC read ends while the Modbus unit on show still reads");
        // The Modbus read waits at its first reply until the BSC read has ended.
        ASSERT_NO_FATAL_FAILURE(Hold(0, 1));
        ASSERT_NO_FATAL_FAILURE(readAll(unit1, 7));
        ASSERT_NO_FATAL_FAILURE(readAll(unit3, 5));
        tree->setCurrentItem(unit2);
        ASSERT_EQ(title(), caption2);
        ASSERT_FALSE(Editable());
        EXPECT_EQ(status->text().toStdString(), "unit 1 is reading: edits wait until it ends");
        ASSERT_NO_FATAL_FAILURE(typeWhileLocked("Tank2"));
        // The BSC read's end is waited for while the Modbus read stays under way: a held reply goes
        // well before the master's time-out could take it for lost, and the next is held instead.
        bool bscEnded = false;
        for (int relay = 0; relay < 20 && !bscEnded; ++relay) {
            bscEnded = WaitFor([&] { return !bscReads(); }, 3000);
            if (!bscEnded && Slave.Child.Command("held") == "held 1") {
                ASSERT_NO_FATAL_FAILURE(Hold(0, 1));
                ASSERT_NO_FATAL_FAILURE(Release());
            }
        }
        ASSERT_TRUE(bscEnded) << "the BSC read did not end";
        ASSERT_TRUE(Held()) << "the Modbus read did not reach the slave";
        ASSERT_TRUE(modbusReads()) << "the Modbus read ended first: no overlap";
        EXPECT_EQ(title(), caption2);
        EXPECT_TRUE(Grid()->GetLock()) << "the BSC read's end unlocked the Modbus unit's rows";
        EXPECT_FALSE(bool(Grid()->OnChangeProp));
        EXPECT_EQ(status->text().toStdString(), "unit 1 is reading: edits wait until it ends");
        ASSERT_NO_FATAL_FAILURE(Release());
        ASSERT_TRUE(WaitFor([&] { return !modbusReads() && Editable(); }, 60000)) << "the Modbus read did not end";
        EXPECT_EQ(title(), caption2);
        ASSERT_NO_FATAL_FAILURE(enterTyped("Tank2"));
        EXPECT_EQ(std::string(Grid()->GetItem(nameRow)->Value), "Tank2");
    }
    // Each plug-in's unit takes an edit of its instrument afterwards.
    tree->setCurrentItem(unit3);
    ASSERT_TRUE(WaitFor([&] { return Editable() && title() == caption3; }, 60000));
    GoToRow("Alarm delay");
    if (HasFatalFailure())
        return;
    TypeOver(QStringLiteral("45"));
    QTest::keyClick(Editor(), Qt::Key_Return);
    EXPECT_TRUE(WaitFor([&] { return sim.Command("writes 3 A1") == "writes 45/0"; }, 60000))
        << sim.Command("writes 3 A1");
    tree->setCurrentItem(unit1);
    ASSERT_TRUE(WaitFor([&] { return Editable() && title() == caption1; }, 60000));
    SlaveWrites();
    EditRow({"Alarm limit", "44", -1, "6:10=44;", ""}, caption1);
    W->findChild<QAction*>("actConnect")->trigger();
}
#endif

// Typed text in a row of the unit that reads all its parameters stays through the read's
// refreshes of the unit's rows, and its Enter after the read writes it. Esc after typing puts the
// row's value back: a click on another row then writes nothing.
TEST_F(DemoGridEdits, TypedTextOutlivesTheReadsRefreshesAndEscSendsNothing)
{
    const std::string caption1 = "   DM-200 Demo Meter >> 1";
    auto* tree = W->MySystem->findChild<QTreeWidget*>("vst");
    tree->setCurrentItem(TreeItem(W.get(), "1"));
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(Activate());
    QWidget* progress = ReadAllProgress();
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Editable(); }, 60000));
    GoToRow("Alarm limit");
    if (HasFatalFailure())
        return;
    SlaveWrites();

    // Esc after typing: nothing reaches the slave, whether the operator then clicks another row.
    TypeOver(QStringLiteral("79"));
    QTest::keyClick(Editor(), Qt::Key_Escape);
    QTest::keyClick(Editor(), Qt::Key_Escape);
    EXPECT_EQ(Editor()->text().toStdString(), std::string(Grid()->GetItem(RowOf("Alarm limit"))->Value));
    const int other = RowOf("Unit Name");
    ASSERT_GE(other, 0);
    QTest::mouseClick(Grid(), Qt::LeftButton, {},
                      QPoint(Grid()->MarginWidth() + 4, Grid()->GetYOffsetFromIndex(other) + Grid()->RowHeight() / 2));
    EXPECT_EQ(Grid()->ItemIndex(), other);
    // The slave answers a command only after the requests before it: nothing was written.
    EXPECT_EQ(SlaveWrites(), "");
    EXPECT_EQ(Slave.Child.Command("get h 10 1"), "value 31");

    // Typed during a slowed Read All of the same unit into a row the read leaves editable (its
    // name): the replies refresh the rows, the text stays, and its Enter after the read takes it.
    // The read waits at its first reply until the name is typed; its refreshes come after it.
    ASSERT_NO_FATAL_FAILURE(Hold(0, 1));
    ASSERT_NO_FATAL_FAILURE(StartReadAll());  // of unit 1
    ASSERT_TRUE(progress->isVisible());
    GoToRow("Unit Name");
    if (HasFatalFailure())
        return;
    ASSERT_FALSE(Editor()->isReadOnly()) << "the row takes no typing during the read";
    TypeOver(QStringLiteral("Boiler"));
    ASSERT_TRUE(Held()) << "the read did not reach the slave";
    const int before = FramesOf1();
    ASSERT_NO_FATAL_FAILURE(Release());
    EXPECT_TRUE(WaitFor([&] { return FramesOf1() >= before + 3; }, 60000)) << "the read went on";
    EXPECT_EQ(Editor()->text().toStdString(), "Boiler") << "a refresh put the row's value back";
    ASSERT_TRUE(WaitFor([&] { return !progress->isVisible(); }, 60000)) << "Read All did not end";
    EXPECT_EQ(Editor()->text().toStdString(), "Boiler") << "the read's end put the row's value back";
    ASSERT_EQ(Grid()->ItemIndex(), RowOf("Unit Name"));
    if (QApplication::focusWidget() != Editor())
        QTest::mouseClick(Editor(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Editor(); }, 60000));
    QTest::keyClick(Editor(), Qt::Key_Return);
    EXPECT_EQ(std::string(Grid()->GetItem(RowOf("Unit Name"))->Value), "Boiler");
    EXPECT_EQ(W->Prop->DeviceEdit()->text().toStdString(), caption1);
}

// The lists and trees beside the panel hand it their own rows only when the operator picks one of
// theirs: the focus arriving in each (the toolkit then makes a first row current) leaves the unit's
// rows, their handler, the title and the unit's row hint as they were; a click or a key on a row
// then shows that row's, and none of the unit's hint (no list shows a hint of its own).
TEST_F(DemoGridEdits, TheFocusArrivingInAListIsNoPickAClickOrAKeyIs)
{
    const std::string caption = "   DM-200 Demo Meter >> 1";
    auto* devices = W->MySystem->findChild<QTreeWidget*>("vst");
    ASSERT_NO_FATAL_FAILURE(Activate());
    const struct {
        const char* Dock;
        QTreeWidget* Tree;
        bool ByKey;         // picked by the Down key (to the first tag under the group), else by a click
        const char* Shown;  // the title after the click; nullptr: another than the unit's
    } cases[] = {
        {"pnlToolIOList", W->IOList->Tree(), false, "   Veltrisan Samples >> DM-200 Demo Meter"},
        {"pnlToolSupportDev", W->Register->Tree(), false, nullptr},
        {"pnlToolDAQList", W->DAQList->TagTree(), true, nullptr},
        {"pnlToolProject", W->Project->Tree(), false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Dock);
        devices->setCurrentItem(TreeItem(W.get(), "2"));
        devices->setCurrentItem(TreeItem(W.get(), "1"));
        ASSERT_EQ(W->Prop->DeviceEdit()->text().toStdString(), caption);
        GoToRow("Repeat Interval");
        if (HasFatalFailure())
            return;
        auto* status = W->Prop->findChild<QLabel*>("pnlStatus");
        ASSERT_NE(status, nullptr);
        const QString hint = status->text();
        ASSERT_TRUE(hint.startsWith(QStringLiteral("Repeat Interval : "))) << hint.toStdString();
        TPropList* rows = Grid()->GetSourceList();
        const TPropChangeEvent handler = Grid()->OnChangeProp;
        ASSERT_NE(rows, nullptr);
        W->findChild<QDockWidget*>(c.Dock)->raise();
        ASSERT_TRUE(WaitFor([&] { return c.Tree->isVisible(); }, 60000));
        c.Tree->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(WaitFor([&] { return c.Tree->hasFocus(); }, 60000));
        EXPECT_EQ(W->Prop->DeviceEdit()->text().toStdString(), caption);
        EXPECT_EQ(Grid()->GetSourceList(), rows);
        EXPECT_TRUE(Grid()->OnChangeProp == handler) << "the grid's handler changed";
        EXPECT_EQ(status->text(), hint);
        QTreeWidgetItem* first = c.Tree->topLevelItem(0);
        ASSERT_NE(first, nullptr);
        if (c.ByKey)
            QTest::keyClick(c.Tree, Qt::Key_Down);
        else
            QTest::mouseClick(c.Tree->viewport(), Qt::LeftButton, {}, c.Tree->visualItemRect(first).center());
        if (c.Shown) {
            EXPECT_EQ(W->Prop->DeviceEdit()->text().toStdString(), c.Shown);
        } else {
            EXPECT_NE(W->Prop->DeviceEdit()->text().toStdString(), caption);
        }
        EXPECT_NE(Grid()->GetSourceList(), rows) << "a click on a row is a pick";
        EXPECT_EQ(status->text().toStdString(), "") << "the unit's row hint stays under another's rows";
    }
}
