// The graph settings dialog, the line graph's view commands and the chart image export.
#include "ChartExport.h"
#include "FormGraph.h"
#include "FormGraphCfg.h"
#include "FormViewer.h"
#include "Formmsg.h"
#include "FullDisk.h"
#include "PinzRxData.h"
#include "ScreenChart.h"
#include "ScreenTestSupport.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

using namespace screentest;
using graphcfg::TfrmGraphCfg;
using rgraph::FromKey;
using rgraph::TfrmViewer;
using rgraph::ToKey;

namespace {

// Converts seconds to the days that TDateTime counts in. A span of 1:31:15, for example, is 5475 s
// and has to be multiplied by this before it is compared with two times.
constexpr double kSecond = 1.0 / 86400.0;

struct Fixture : TViewFixture<TfrmViewer> {
    // The base is built before the members, so Tag() can be called in the initialisers below.
    // These run in the order of declaration and give the tags the numbers 0, 1 and 2.
    Fixture() : TViewFixture(700) {}
    TIONodeData* Analog = Tag("Temp", 0, 0, 1);
    TIONodeData* Analog2 = Tag("Flow", 1, 0, 1);
    TIONodeData* Digital = Tag("Pump", 2, 2, 0, {{"OFF", 0}, {"ON", 1}});
};

// Each call replaces the picture of the same name from an earlier run. No test reads these
// pictures back; they are there for looking at.
void SaveShot(QWidget* w, const QString& name)
{
    QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
    w->grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/") + name);
}

// Opens the dialog, which returns at once, and runs act on it once it shows; act closes it.
bool RunDialog(const std::function<void()>& open, const std::function<void(TfrmGraphCfg&)>& act)
{
    // The timer is needed because the dialog appears after open has returned, during the event
    // loop of the wait below. The result is false if no visible dialog came up within the bound,
    // so callers wrap the call in ASSERT_TRUE.
    QTimer poll;
    bool seen = false;
    // Looks for the dialog until the clock's bound, however seldom a loaded machine fires the timer.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* d = qobject_cast<TfrmGraphCfg*>(QApplication::activeModalWidget());
        if (d && d->isVisible()) {
            // Stopped before act runs, because act may handle events itself. A further tick would
            // then find the same dialog still open and run act a second time.
            poll.stop();
            seen = true;
            act(*d);
        } else if (std::chrono::steady_clock::now() >= end) {
            poll.stop();
        }
    });
    poll.start();
    open();
    // The limit of 120 s is twice the timer's own bound, so normally the timer ends the wait:
    // either it has seen the dialog or it has stopped itself.
    vqxtest::WaitFor([&] { return seen || !poll.isActive(); }, 120000);
    // The window's answer is a queued call after it has closed.
    if (seen)
        vqxtest::RunPosted();
    return seen;
}

// The callback is a plain function and is registered with a null context, so it has no place of
// its own to count in. The counter is shared by all tests of this file, and each one that uses it
// sets it to zero first.
int gChanges = 0;
TPropChangeResult CountChange(void*, TPropValue*, int, TPropChangeType, void*)
{
    ++gChanges;
    return TPropChangeResult{};
}

void MouseTo(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button = Qt::NoButton)
{
    // The event carries the position in the widget and on the screen. For a drag the button is
    // passed with the move as well, so that it counts as held; without a button the move is mere
    // hovering.
    QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)), button,
                  type == QEvent::MouseMove ? (button == Qt::NoButton ? Qt::NoButton : Qt::MouseButtons(button))
                                            : Qt::MouseButtons(button),
                  Qt::NoModifier);
    // sendEvent returns after the widget has handled the event, so a test can check the outcome on
    // its next line without waiting.
    QApplication::sendEvent(w, &e);
}

}  // namespace

// ---------------------------------------------------------------- the dialog on the line graph

TEST(GraphCfg, PointStyleItemsAndNumbersBothWays)
{
    // The index is the item in the list and the value the style number that the view stores. The
    // numbers have gaps, as 4, 5, 6 and 8 have no item, so item 4 is style 7 and item 8 is style
    // 12. Storing the item in place of the style would go wrong from item 4 on.
    const int styles[] = {0, 1, 2, 3, 7, 9, 10, 11, 12};
    for (int item = 0; item < 9; ++item) {
        EXPECT_EQ(graphcfg::StyleOfItem(item), styles[item]) << item;
        EXPECT_EQ(graphcfg::ItemOfStyle(styles[item]), item) << item;
    }
}

TEST(GraphCfg, OkAppliesTheFieldsAsTheViewStoresThem)
{
    // The fields carry upwards: 90 minutes and 75 seconds are 91 minutes and 15 seconds, so
    // 1:31:15. 25 hours become 1. Empty fields give the default span of one minute. A share above
    // 100 is lowered to 100, a negative one is kept, and a text that is no number gives 30.
    struct Case {
        const char* what;
        QString h, m, s, share;
        int styleItem;
        int eh, em, es, eshare, estyle;
    };
    const Case cases[] = {
        {"seconds and minutes carry", "0", "90", "75", "30", 0, 1, 31, 15, 30, 0},
        {"hours wrap below a day", "25", "0", "0", "30", 1, 1, 0, 0, 30, 1},
        {"empty span fields", "", "", "", "30", 2, 0, 1, 0, 30, 2},
        {"share above 100", "0", "1", "0", "150", 3, 0, 1, 0, 100, 3},
        {"negative share stays", "0", "1", "0", "-20", 4, 0, 1, 0, -20, 7},
        {"share no number", "0", "1", "0", "abc", 8, 0, 1, 0, 30, 12},
    };
    Fixture f;
    for (const Case& c : cases) {
        auto v = f.View();
        v->AddTagRecords({f.Analog}, &f.Tree);
        gChanges = 0;
        v->OnPropChangeResult = TPropChangeEvent(&CountChange, nullptr);
        // Taken before the dialog opens, as a lower bound for the start that OK sets to the
        // current time.
        const TDateTime before = PinzNowAsDateTime();
        ASSERT_TRUE(RunDialog([&] { v->btnSetCfg->click(); },
                              [&](TfrmGraphCfg& d) {
                                  d.lbHour->setText(c.h);
                                  d.lbMin->setText(c.m);
                                  d.lbSec->setText(c.s);
                                  d.lbledtDI->setText(c.share);
                                  d.cbxPointStyle->setCurrentIndex(c.styleItem);
                                  // A decimal comma is accepted in the limits, so this text has to
                                  // arrive as 75.5.
                                  d.lbYMax->setText("75,5");
                                  d.lbYMin->setText("-5");
                                  d.UpDown1->setValue(4);
                                  d.UpDown2->setValue(6);
                                  d.btnOk->click();
                              }))
            << c.what;
        EXPECT_EQ(std::vector<int>({v->Hour, v->Min, v->Sec}), std::vector<int>({c.eh, c.em, c.es})) << c.what;
        EXPECT_EQ(v->DIAxis, c.eshare) << c.what;
        EXPECT_EQ(v->PointStyle, c.estyle) << c.what;
        EXPECT_EQ(v->LeftMax, 75.5) << c.what;
        EXPECT_EQ(v->Chart1->yAxis->range(), QCPRange(-5, 75.5)) << c.what;
        // The view's fields and the series already on the chart are both checked: the new width
        // and size have to reach the existing row, not just rows added later.
        EXPECT_EQ(v->LineThick, 4);
        EXPECT_EQ(v->PointSize, 6);
        EXPECT_EQ(v->Row(0)->Series->pen().width(), 4);
        EXPECT_DOUBLE_EQ(v->Row(0)->Series->scatterStyle().size(), 6);
        // The window starts now and is as long as the span (its end in whole seconds).
        EXPECT_GE(v->StartTime, before);
        EXPECT_NEAR(v->EndTime - v->StartTime, (c.eh * 3600 + c.em * 60 + c.es) * kSecond, kSecond) << c.what;
        EXPECT_NEAR(v->Chart1->xAxis->range().upper, ToKey(v->EndTime), 1e-3);
        // However many fields the dialog has changed, OK reports one change to the project.
        EXPECT_EQ(gChanges, 1) << c.what;
    }
}

// The dialog's whole-number fields read a typed text as the analyser's graph reads the same
// dialog: blanks around a number allowed, anything else the field's default.
TEST(GraphCfg, TypedTextsThroughEveryWholeNumberField)
{
    // Where the text is no whole number each field falls back to its own default: 0 hours, 1
    // minute, 0 seconds and a share of 30. That holds for a decimal comma, an exponent and an
    // empty text, and also for 99999999999, which does not fit into a 32-bit int.
    struct TCase {
        const char* Text;
        int Hour, Min, Sec, Share;  // each field holding the text alone, the others as shown
    };
    const TCase cases[] = {
        {" 5", 5, 5, 5, 5},     {"5 ", 5, 5, 5, 5},  {"2,5", 0, 1, 0, 30}, {"1e3", 0, 1, 0, 30},
        {"", 0, 1, 0, 30},      {"-0", 0, 0, 0, 0}, {"99999999999", 0, 1, 0, 30},
    };
    Fixture f;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.Text + "\"");
        auto v = f.View();
        std::vector<int> got;
        // The four rounds share one view, so a later round starts from what the earlier ones
        // stored. With an empty text the first round leaves 3 minutes, yet the second has to give
        // 1: the fallback is the field's default and not the value held before.
        for (int field = 0; field < 4; ++field) {
            ASSERT_TRUE(RunDialog([&] { v->btnSetCfg->click(); },
                                  [&](TfrmGraphCfg& d) {
                                      // Hours 2, minutes 3, seconds 4 and share 50 where the text is not.
                                      d.lbHour->setText(field == 0 ? c.Text : "2");
                                      d.lbMin->setText(field == 1 ? c.Text : "3");
                                      d.lbSec->setText(field == 2 ? c.Text : "4");
                                      d.lbledtDI->setText(field == 3 ? c.Text : "50");
                                      d.btnOk->click();
                                  }));
            // Picks out the field that held the text in this round; the other three hold the
            // ordinary numbers typed beside it.
            got.push_back(field == 0 ? v->Hour : field == 1 ? v->Min : field == 2 ? v->Sec : v->DIAxis);
        }
        EXPECT_EQ(got, std::vector<int>({c.Hour, c.Min, c.Sec, c.Share}));
    }
}

TEST(GraphCfg, StyleReopensSelectedAndSeriesTakeItsShape)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Analog, f.Analog2}, &f.Tree);
    // Three kinds of style: 7 is a shape built into QCustomPlot, 12 is drawn as a custom shape,
    // and 9 leaves the points without any.
    struct Case {
        int item, style;
        QCPScatterStyle::ScatterShape shape;
    };
    for (const Case& c : {Case{4, 7, QCPScatterStyle::ssDiamond}, Case{8, 12, QCPScatterStyle::ssCustom},
                          Case{5, 9, QCPScatterStyle::ssNone}}) {
        ASSERT_TRUE(RunDialog([&] { v->btnSetCfgClick(); },
                              [&](TfrmGraphCfg& d) {
                                  d.cbxPointStyle->setCurrentIndex(c.item);
                                  d.btnOk->click();
                              }));
        EXPECT_EQ(v->PointStyle, c.style);
        for (int r = 0; r < 2; ++r)
            EXPECT_EQ(v->Row(r)->Series->scatterStyle().shape(), c.shape) << c.style;
        // A second dialog, filled but not shown, checks the way back from the stored style number
        // to the selected item. With the number used as an index, style 12 would lie beyond the
        // nine items.
        TfrmGraphCfg again(v.get());
        v->FillCfgDialog(again);
        EXPECT_EQ(again.cbxPointStyle->currentIndex(), c.item);
    }
}

TEST(GraphCfg, TypedFormatTitlesTheAxisAndAPointStyleChoiceReplacesIt)
{
    Fixture f;
    auto v = f.View();
    ASSERT_TRUE(RunDialog([&] { v->btnSetCfgClick(); },
                          [&](TfrmGraphCfg& d) {
                              // Opening sets the item without writing its format.
                              EXPECT_EQ(d.cbxType->currentIndex(), 2);
                              EXPECT_EQ(d.lbTimeType->text(), "hh:nn:ss");
                              d.cbxType->setCurrentIndex(4);
                              // setCurrentIndex does not emit activated, which Qt keeps for a
                              // choice by the user. The test emits it by hand, because the format
                              // text is rewritten on that signal.
                              d.cbxType->activated(4);
                              EXPECT_EQ(d.lbTimeType->text(), "nn:ss:zzz");
                              d.cbxType->setCurrentIndex(2);
                              d.cbxType->activated(2);
                              EXPECT_EQ(d.lbTimeType->text(), "hh:nn:ss");
                              // Typed after the last choice in the list, so it overrides that
                              // choice's format. The item stays at 2, and the view stores the
                              // typed format and the item separately.
                              d.lbTimeType->setText("hh:nn:ss:zzz");
                              d.btnOk->click();
                          }));
    EXPECT_EQ(v->TimeFormat, "hh:nn:ss:zzz");
    // The format writes minutes as nn, while the title shows them as mm.
    EXPECT_EQ(v->Chart1->xAxis->label(), "Time (hh:mm:ss:zzz)");
    EXPECT_EQ(v->Format_Idx, 2);
    ASSERT_TRUE(RunDialog([&] { v->btnSetCfgClick(); },
                          [&](TfrmGraphCfg& d) {
                              EXPECT_EQ(d.lbTimeType->text(), "hh:nn:ss:zzz");  // the format in force
                              // Choosing a point style also puts the format of the selected time
                              // type back into the edit. The longer typed format is lost that way,
                              // and OK then applies the short one.
                              d.cbxPointStyle->setCurrentIndex(1);
                              d.cbxPointStyle->activated(1);
                              EXPECT_EQ(d.lbTimeType->text(), "hh:nn:ss");
                              d.btnOk->click();
                          }));
    EXPECT_EQ(v->Chart1->xAxis->label(), "Time (hh:mm:ss)");
}

TEST(GraphCfg, CancelAndABadLimitApplyNothing)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Analog}, &f.Tree);
    gChanges = 0;
    v->OnPropChangeResult = TPropChangeEvent(&CountChange, nullptr);
    // Collects the settings in a tuple so that one comparison covers them all. The axis ranges and
    // the pen of the drawn series are included, because a setting could reach the chart without
    // being stored in the view.
    auto state = [&v] {
        return std::make_tuple(v->LeftMin, v->LeftMax, v->Hour, v->Min, v->Sec, v->PointStyle, v->PointSize,
                               v->LineThick, v->ShowPoint, v->ShowData, v->DIAxis, v->Format_Idx, v->TimeFormat,
                               v->StartTime, v->Chart1->yAxis->range().upper, v->Chart1->xAxis->range().upper,
                               v->Row(0)->Series->pen().width());
    };
    const auto before = state();
    // Sets the fields to values other than the view's, so that any single one applied by mistake
    // makes the states differ.
    auto fillAll = [](TfrmGraphCfg& d) {
        d.lbHour->setText("3");
        d.lbMin->setText("7");
        d.lbSec->setText("9");
        d.lbYMin->setText("-1");
        d.lbYMax->setText("9");
        d.lbTimeType->setText("nn:ss");
        d.chkPointShow->setChecked(false);
        d.cbxPointStyle->setCurrentIndex(4);
        d.UpDown1->setValue(5);
        d.UpDown2->setValue(9);
        d.cbxShowData->setChecked(true);
        d.lbledtDI->setText("60");
        d.cbxType->setCurrentIndex(0);
    };
    ASSERT_TRUE(RunDialog([&] { v->btnSetCfgClick(); },
                          [&](TfrmGraphCfg& d) {
                              fillAll(d);
                              d.LMDButton1->click();
                          }));
    EXPECT_EQ(state(), before);
    // A limit that is no number keeps the dialog open with a message; nothing is applied.
    for (const char* which : {"max", "min"}) {
        ASSERT_TRUE(RunDialog([&] { v->btnSetCfgClick(); },
                              [&](TfrmGraphCfg& d) {
                                  fillAll(d);
                                  (std::string(which) == "max" ? d.lbYMax : d.lbYMin)->setText("12a");
                                  // The other limit and the remaining fields are valid here. They
                                  // must not be applied on their own: the check comes before
                                  // anything is stored, and the dialog stays open with the
                                  // offending text in its message.
                                  d.btnOk->click();
                                  EXPECT_TRUE(d.isVisible()) << which;
                                  EXPECT_TRUE(d.lblError->isVisible()) << which;
                                  EXPECT_TRUE(d.lblError->text().contains("12a")) << which;
                                  SaveShot(&d, QString("graph_settings_bad_limit_%1.png").arg(which));
                                  // The dialog is still open after the refused OK and has to be
                                  // closed here, or the next round would find it instead of its
                                  // own.
                                  d.LMDButton1->click();
                              }));
        EXPECT_EQ(state(), before) << which;
    }
    // Covers the cancel and both refused limits: none of them may mark the project as changed.
    EXPECT_EQ(gChanges, 0);
}

TEST(GraphCfg, EnterInAnyEditActsAsOk)
{
    Fixture f;
    // These are object names, looked up with findChild, so the dialog has to give its controls
    // exactly these names. The list goes beyond line edits to the style list and an up-down box,
    // since those could keep the key for themselves.
    for (const char* edit : {"lbSec", "lbYMax", "lbTimeType", "lbledtDI", "cbxPointStyle", "UpDown1"}) {
        auto v = f.View();
        ASSERT_TRUE(RunDialog([&] { v->btnSetCfgClick(); },
                              [&](TfrmGraphCfg& d) {
                                  d.lbMin->setText("5");
                                  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
                                  QApplication::sendEvent(d.findChild<QWidget*>(edit), &enter);
                                  // If Enter did not close the dialog, it is closed without
                                  // applying. The wait can then end, and the failure shows as a
                                  // wrong minute instead of a dialog left open.
                                  if (d.isVisible())
                                      d.LMDButton1->click();
                              }));
        EXPECT_EQ(v->Min, 5) << edit;
    }
}

TEST(GraphCfg, CaptionsComeFromTheSectionOnlyWhenItHoldsAllTexts)
{
    Fixture f;
    // Makes a section whose texts carry their position, so "L17" in a caption tells that text 17
    // was used. The document is returned in a shared pointer because nodes are mere handles into
    // it and need it alive.
    auto section = [](int count) {
        auto doc = std::make_shared<pugi::xml_document>();
        TXmlNode s = doc->append_child("rui").append_child("_1002");
        for (int i = 0; i < count; ++i)
            s.append_child(("t" + std::to_string(i)).c_str()).text().set(("L" + std::to_string(i)).c_str());
        return doc;
    };
    {
        auto v = f.View();
        // The highest position that the dialog uses is 57, for the label of the digital share, so
        // 58 texts are the least that cover it. The five time types take positions 29 to 33.
        auto doc = section(58);
        v->SetLanguage(doc->child("rui"));
        ASSERT_TRUE(RunDialog([&] { v->btnSetCfgClick(); },
                              [&](TfrmGraphCfg& d) {
                                  EXPECT_EQ(d.windowTitle(), "L14");
                                  EXPECT_EQ(d.lbHourLabel->text(), "L17");
                                  EXPECT_EQ(d.lbYMaxLabel->text(), "L22");
                                  EXPECT_EQ(d.cbxShowData->text(), "L35");
                                  EXPECT_EQ(d.lbledtDILabel->text(), "L57");
                                  EXPECT_EQ(d.btnOk->text(), "L27");
                                  ASSERT_EQ(d.cbxType->count(), 5);
                                  EXPECT_EQ(d.cbxType->itemText(0), "L29");
                                  EXPECT_EQ(d.cbxType->itemText(4), "L33");
                                  d.LMDButton1->click();
                              }));
    }
    {
        // One text short: the dialog still opens, with its built-in captions throughout.
        auto v = f.View();
        // With 57 texts just the last label would lack its caption, but the dialog then drops the
        // whole section, so no mixture of two languages appears. The list's headings and the menu
        // act otherwise and fall back text by text.
        auto doc = section(57);
        v->SetLanguage(doc->child("rui"));
        ASSERT_TRUE(RunDialog([&] { v->btnSetCfgClick(); },
                              [&](TfrmGraphCfg& d) {
                                  EXPECT_EQ(d.windowTitle(), "Graph Setting");
                                  EXPECT_EQ(d.lbHourLabel->text(), "Hour");
                                  EXPECT_EQ(d.lbledtDILabel->text(), "Digital Axis(%)");
                                  EXPECT_EQ(d.cbxType->itemText(1), "Hour Minute(hh.nn)");
                                  d.show();
                                  SaveShot(&d, "graph_settings_dialog.png");
                                  d.LMDButton1->click();
                              }));
    }
}

TEST(GraphCfg, PointShowEnablesThePointControls)
{
    // The dialog is neither shown nor run. Enabled states and field values can be set and read
    // without that.
    TfrmGraphCfg d(nullptr);
    graphcfg::TGraphCfgFields fields;
    fields.PointShow = false;
    d.SetFields(fields);
    EXPECT_FALSE(d.cbxPointStyle->isEnabled());
    EXPECT_FALSE(d.UpDown2->isEnabled());
    d.chkPointShow->click();
    EXPECT_TRUE(d.cbxPointStyle->isEnabled());
    EXPECT_TRUE(d.UpDown2->isEnabled());
    // Up-down positions stay in their ranges.
    fields.LineWidth = 9;
    fields.PointSize = 0;
    d.SetFields(fields);
    EXPECT_EQ(d.Fields().LineWidth, 5);
    EXPECT_EQ(d.Fields().PointSize, 1);
}

// ---------------------------------------------------------------- the analyser's copy

TEST(GraphCfg, AnalyserDialogWritesDotFormatsAndApplies)
{
    // The analyser opens the same dialog class with other options: time formats with dots in place
    // of colons, and no box for showing data, while the limits of the value axis stay.
    vqx::analyser::TfrmGraph g;
    ASSERT_TRUE(g.ShowSettingsDialog);
    ASSERT_TRUE(RunDialog([&] { g.btnSettings->click(); },
                          [&](TfrmGraphCfg& d) {
                              // isVisibleTo asks whether the control would show along with its
                              // dialog. It tells a control that was hidden on purpose from one
                              // that is merely not on the screen yet.
                              EXPECT_FALSE(d.cbxShowData->isVisibleTo(&d));
                              EXPECT_TRUE(d.lbYMax->isVisibleTo(&d));
                              d.cbxType->setCurrentIndex(2);
                              d.cbxType->activated(2);
                              EXPECT_EQ(d.lbTimeType->text(), "hh.nn.ss");
                              d.lbYMax->setText("75");
                              d.lbMin->setText("4");
                              d.UpDown1->setValue(3);
                              d.btnOk->click();
                          }));
    // The values have to arrive in the graph's own fields. Hours and seconds were not touched, so
    // of the span the minutes alone are compared.
    EXPECT_EQ(g.YMax, 75);
    EXPECT_EQ(g.Span.Minutes, 4);
    EXPECT_EQ(g.TimeFormat, "hh.nn.ss");
    EXPECT_EQ(g.TimeType, 2);
    EXPECT_EQ(g.LineWidth, 3);
}

TEST(GraphCfg, WithoutTheValueAxisTheLimitsAreHiddenAndNotChecked)
{
    // The last argument leaves out the value axis. A text that is no number would keep the full
    // dialog open, so acceptance here shows that the hidden limits are not looked at.
    TfrmGraphCfg d(nullptr, graphcfg::kColonFormats, false);
    d.lbYMax->setText("not a number");
    EXPECT_FALSE(d.lbYMax->isVisibleTo(&d));
    EXPECT_FALSE(d.Label2->isVisibleTo(&d));
    d.accept();
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

// ---------------------------------------------------------------- view commands

TEST(LineGraphCommands, ModesSetTheCursorToolPanAndZoom)
{
    Fixture f;
    auto v = f.View();
    v->resize(800, 500);
    f.Canvas.show();
    v->show();
    vqxtest::RunPosted();
    v->RefreshChart();
    // The plot's rectangle is read after showing and refreshing, since the layout gives it its
    // final size only then. Pixel positions taken earlier would miss the plot.
    const QRect plot = v->Chart1->axisRect(0)->rect();
    const QPoint a = plot.center() - QPoint(60, 40), b = plot.center() + QPoint(60, 40);
    struct Case {
        int mode;
        bool zooms, pansTime;
        QAction* item;
    };
    // Mode 0 is the one that zooms and moves along the time axis. In modes 1 and 2 the same
    // movements of the mouse must leave the time axis as it is, so that pointing at values cannot
    // shift it.
    for (const Case& c : {Case{0, true, true, v->Zoom1}, Case{1, false, false, v->DataView1}, Case{2, false, false, v->N1}}) {
        v->Zoom1Click(c.mode);
        EXPECT_EQ(v->ViewMode, c.mode);
        EXPECT_TRUE(c.item->isChecked());
        // Clears what the previous round left behind, so x0 is the plain window. The same two
        // calls follow the zoom below, which lets the pan start from that window as well.
        v->Frozen = false;
        v->Chart1UndoZoom();
        const QCPRange x0 = v->Chart1->xAxis->range();
        // A rectangle drawn down and right zooms in zoom mode only.
        MouseTo(v->Chart1, QEvent::MouseButtonPress, a, Qt::LeftButton);
        MouseTo(v->Chart1, QEvent::MouseMove, b, Qt::LeftButton);
        MouseTo(v->Chart1, QEvent::MouseButtonRelease, b, Qt::LeftButton);
        EXPECT_EQ(v->Frozen, c.zooms) << c.mode;
        v->Frozen = false;
        v->Chart1UndoZoom();
        // A right drag pans; sideways only in zoom mode.
        const QCPRange y0 = v->Chart1->yAxis->range();
        MouseTo(v->Chart1, QEvent::MouseButtonPress, plot.center(), Qt::RightButton);
        MouseTo(v->Chart1, QEvent::MouseMove, plot.center() + QPoint(50, 30), Qt::RightButton);
        MouseTo(v->Chart1, QEvent::MouseButtonRelease, plot.center() + QPoint(50, 30), Qt::RightButton);
        EXPECT_EQ(v->Chart1->xAxis->range() != x0, c.pansTime) << c.mode;
        EXPECT_NE(v->Chart1->yAxis->range(), y0) << c.mode;
        v->Chart1UndoZoom();
    }
}

// Shows v at 800 x 500 with a minute of data on the tags: the first rising from 20 to 40, a
// second (a digital tag) at 3. Answers the point of the value 30 at 32 s.
QPoint ShowAMinute(Fixture& f, TfrmViewer& v, const std::vector<TIONodeData*>& tags)
{
    v.resize(800, 500);
    v.AddTagRecords(tags, &f.Tree);
    f.Canvas.show();
    v.show();
    vqxtest::RunPosted();
    // Keeps the start before the span is changed, so that the samples and the axis are laid out
    // from the same moment.
    const TDateTime t0 = v.StartTime;
    v.Min = 1;
    v.SetTimeRange(ToKey(t0), ToKey(t0 + 60 * kSecond));
    v.SetLeftRange(-10, 50);
    for (int i = 0; i <= 60; i += 5) {
        // Points go straight into the series, with no run and no map. The first row gets 20 + i /
        // 3, so 20 at the start, 30 at 30 s and 40 at 60 s.
        v.Row(0)->Series->addData(ToKey(t0 + i * kSecond), 20 + i / 3.0);
        if (v.RowCount() > 1)
            v.Row(1)->Series->addData(ToKey(t0 + i * kSecond), 3);  // a digital 3 reads as 1
    }
    v.RefreshChart();
    // Converted after the refresh, when the axes have their final size in pixels. At 32 s the
    // pointer lies between the samples at 30 and 35 s, so the readout has to cope with a time that
    // has no sample of its own.
    return {int(v.Chart1->xAxis->coordToPixel(ToKey(t0 + 32 * kSecond))), int(v.Chart1->yAxis->coordToPixel(30))};
}

TEST(LineGraphCommands, ReadoutShowsListTextsHidesWithoutSeriesAndScreenshotsOfTheModes)
{
    Fixture f;
    auto v = f.View();
    const QPoint at = ShowAMinute(f, *v, {f.Analog, f.Digital});

    v->Zoom1Click(0);
    SaveShot(v.get(), "line_graph_mode_zoom.png");

    v->Zoom1Click(1);
    // Analysis mode keeps the pointer's position and its two texts for the cursor, and the readout
    // box must stay hidden. In mode 2 the same movement brings up the box.
    MouseTo(v->Chart1, QEvent::MouseMove, at);
    EXPECT_EQ(v->CursorX, at.x());
    EXPECT_EQ(v->CursorYText, "30.00");
    EXPECT_FALSE(v->CursorXText.empty());
    EXPECT_FALSE(v->ChartTool2->isVisible());
    SaveShot(v.get(), "line_graph_mode_analysis.png");

    v->Zoom1Click(2);
    MouseTo(v->Chart1, QEvent::MouseMove, at);
    ASSERT_TRUE(v->ChartTool2->isVisible());
    // The sample of 3 is read as 3 modulo 2, so the readout shows the state text for 1, as the
    // list does.
    EXPECT_TRUE(v->ChartTool2->text().contains("Pump : ON")) << v->ChartTool2->text().toStdString();
    EXPECT_TRUE(v->ChartTool2->text().contains("Temp : ")) << v->ChartTool2->text().toStdString();
    EXPECT_EQ(v->ChartTool2->pos(), rgraph::PlaceReadout(v->Chart1->axisRect(0)->rect(), at, v->ChartTool2->size()));
    SaveShot(v.get(), "line_graph_mode_display.png");

    // Every series hidden: the box goes.
    v->vstHeaderClick(0);
    // Hiding the series does not move the pointer, so the test sends another movement; the box is
    // brought up to date by that.
    MouseTo(v->Chart1, QEvent::MouseMove, at);
    EXPECT_FALSE(v->ChartTool2->isVisible());
}

TEST(LineGraphCommands, ReadoutTurnsAtThePlotEdges)
{
    const QRect plot(40, 10, 400, 300);  // right edge 440, bottom 310
    const QSize box(100, 50);
    struct Case {
        QPoint pointer, expected;
    };
    // The box stands 5 pixels from the pointer. At x = 380 its right edge would be 380 + 5 + 100 =
    // 485, past the plot's 440, so it turns left to 380 - 5 - 100 = 275. At y = 280 its bottom
    // would be 335, past 310, so it turns up to 280 - 5 - 50 = 225.
    const Case cases[] = {
        {{100, 100}, {105, 105}},  // room right and below
        {{380, 100}, {275, 105}},  // right edge: to the left
        {{100, 280}, {105, 225}},  // bottom edge: above
        {{380, 280}, {275, 225}},  // corner
        {{100, 40}, {105, 45}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rgraph::PlaceReadout(plot, c.pointer, box), c.expected) << c.pointer.x() << "," << c.pointer.y();
    // Turned up above the top, the box comes back to 5.
    EXPECT_EQ(rgraph::PlaceReadout(QRect(0, 0, 400, 60), {10, 30}, box).y(), 5);
}

TEST(LineGraphCommands, CheckHeaderHidesThenShowsEverySeries)
{
    Fixture f;
    auto v = f.View();
    v->vstHeaderClick(0);  // empty list: nothing at all
    // 13 is the header's image while the series are shown and 9 after they were hidden. The click
    // on the empty list leaves it at 13.
    EXPECT_EQ(v->HeaderImage, 13);
    v->AddTagRecords({f.Analog, f.Analog2, f.Digital}, &f.Tree);
    // With the flow names on, the labels exist on the chart, and the loops can check that they
    // disappear and return with their series.
    v->ShowFlowTagName = true;
    v->vstHeaderClick(0);
    EXPECT_EQ(v->HeaderImage, 9);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(v->RowChecked(v->Row(i)));
        EXPECT_FALSE(v->Row(i)->Series->visible());
        EXPECT_FALSE(v->Row(i)->FlowLabel.Shown);
    }
    v->vstHeaderClick(0);
    EXPECT_EQ(v->HeaderImage, 13);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(v->RowChecked(v->Row(i)));
        EXPECT_TRUE(v->Row(i)->Series->visible());
        EXPECT_TRUE(v->Row(i)->FlowLabel.Shown);
    }
}

TEST(LineGraphCommands, CtrlUpAndDownMoveTheSelectedRowAndMarkTheProject)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Analog, f.Analog2}, &f.Tree);
    gChanges = 0;
    v->OnPropChangeResult = TPropChangeEvent(&CountChange, nullptr);
    v->vst->setCurrentItem(v->Row(0)->Node);
    // The key goes to the view itself, which takes ShiftState from the event's modifiers: 1 for
    // Ctrl alone and 4 for Ctrl with Shift.
    auto press = [&v](Qt::Key key, Qt::KeyboardModifiers mods) {
        QKeyEvent e(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(v.get(), &e);
    };
    press(Qt::Key_Up, Qt::ControlModifier);  // first row: nothing moves
    EXPECT_EQ(v->Row(0)->IO()->TagName, "Temp");
    // The first row cannot go up, yet the key press counts as a change all the same. The press
    // with Shift added counts for nothing, so the real move further down brings the total to 2.
    EXPECT_EQ(gChanges, 1);
    EXPECT_EQ(v->ShiftState, 1);
    press(Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier);  // Ctrl and Shift: no move
    EXPECT_EQ(v->ShiftState, 4);
    EXPECT_EQ(v->Row(0)->IO()->TagName, "Temp");
    press(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(v->Row(0)->IO()->TagName, "Flow");
    EXPECT_EQ(v->Row(1)->IO()->TagName, "Temp");
    EXPECT_EQ(gChanges, 2);
    // No row selected: nothing moves and nothing is marked.
    v->vst->clearSelection();
    press(Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(v->Row(1)->IO()->TagName, "Temp");
    EXPECT_EQ(gChanges, 2);
}

TEST(LineGraphCommands, WheelStepsBySpanFormatAndModifier)
{
    // eh, em and es are the expected span and eMax the expected top of the value axis. Without a
    // modifier both change, with Ctrl just the span and with Shift just the maximum. Formats 0 and
    // 1 step by a minute, 2 and 3 by a second, and format 4 leaves the span alone.
    struct Case {
        const char* what;
        int formatIdx, shift, delta;
        int eh, em, es;
        double eMax;
    };
    // From 0:10:30 and the value axis 0 .. 1.
    const Case cases[] = {
        {"no modifier, format 1: a minute and the maximum", 1, 0, 120, 0, 11, 30, 2},
        {"no modifier, format 1 down: never at the minimum", 1, 0, -120, 0, 9, 30, 1},
        {"Ctrl, format 2: a second only", 2, 1, 120, 0, 10, 31, 1},
        {"Ctrl, format 3 down", 3, 1, -120, 0, 10, 29, 1},
        {"Ctrl, format 0 down", 0, 1, -120, 0, 9, 30, 1},
        {"no modifier, format 4: the maximum only", 4, 0, 120, 0, 10, 30, 2},
        {"Shift: the maximum only", 2, 3, 120, 0, 10, 30, 2},
        {"Ctrl and Shift: nothing", 2, 4, 120, 0, 10, 30, 1},
        {"Alt: nothing", 2, 2, -120, 0, 10, 30, 1},
    };
    Fixture f;
    for (const Case& c : cases) {
        auto v = f.View();
        gChanges = 0;
        v->OnPropChangeResult = TPropChangeEvent(&CountChange, nullptr);
        v->Format_Idx = c.formatIdx;
        v->ShiftState = c.shift;
        v->Hour = 0;
        v->Min = 10;
        v->Sec = 30;
        v->LeftMin = 0;
        v->LeftMax = 1;
        v->SetLeftRange(0, 1);
        // Remembered before the step, since the wheel may move the end of the time axis but not
        // its start.
        const double lo = v->Chart1->xAxis->range().lower;
        v->WheelStep(c.delta);
        EXPECT_EQ(std::vector<int>({v->Hour, v->Min, v->Sec}), std::vector<int>({c.eh, c.em, c.es})) << c.what;
        EXPECT_EQ(v->LeftMax, c.eMax) << c.what;
        EXPECT_EQ(v->Chart1->yAxis->range(), QCPRange(0, c.eMax)) << c.what;
        EXPECT_GT(v->LeftMax, v->LeftMin) << c.what;
        // The time axis keeps its start; its end follows the span.
        EXPECT_NEAR(v->Chart1->xAxis->range().lower, lo, 1e-3) << c.what;
        // Checked where the step changes the span. For 0:11:30 the axis has to be 690 s long,
        // within a second. In the other cases the span fields are compared above, but the length
        // of the axis is not.
        if (c.shift <= 1 && c.formatIdx != 4) {
            EXPECT_NEAR(v->Chart1->xAxis->range().upper - lo, c.eh * 3600 + c.em * 60 + c.es, 1.0) << c.what;
        }
        // Turning the wheel changes how the data is looked at; it neither marks the project nor
        // freezes the window.
        EXPECT_EQ(gChanges, 0) << c.what;
        EXPECT_FALSE(v->Frozen) << c.what;
    }
}

// One refresh for a burst, 100 ms after the first resize: the first starts the wait and the
// later ones leave it running. Told by the timer's own clock, not by how fast the machine is.
TEST(LineGraphCommands, BurstOfResizesGivesOneRefresh)
{
    Fixture f;
    auto v = f.View();
    // Handles what building the view has posted, so that a refresh already waiting is not taken
    // for the one this test starts.
    vqxtest::RunPosted();
    ASSERT_FALSE(v->TimerUpdate->isActive());
    int refreshes = 0;
    QObject::connect(v->TimerUpdate, &QTimer::timeout, [&] { ++refreshes; });
    const auto resize = [&](int i) {
        // The event is sent to the chart without changing its real size. One call thus gives
        // exactly one resize event, with no layout work that could add more.
        QResizeEvent e(QSize(500 + i, 300), QSize(499 + i, 300));
        QApplication::sendEvent(v->Chart1, &e);
    };
    resize(0);
    ASSERT_TRUE(v->TimerUpdate->isActive()) << "the refresh waits";
    EXPECT_EQ(v->TimerUpdate->interval(), 100);
    EXPECT_TRUE(v->TimerUpdate->isSingleShot());
    const int first = v->TimerUpdate->remainingTime();
    // No event is handled until the wait below, so the timer cannot fire; its clock runs on by
    // 30 ms at least (a restarted wait would have about 100 ms left, give or take the 5% a
    // coarse timer may shift).
    constexpr int kSleepMs = 30;
    std::this_thread::sleep_for(std::chrono::milliseconds(kSleepMs));
    for (int i = 1; i < 6; ++i)
        resize(i);
    const int later = v->TimerUpdate->remainingTime();
    // With 100 ms left at first, at most 100 - 30 + 1 = 71 ms may remain after the sleep; the one
    // is for rounding to whole milliseconds. A timer started again would stand near 100.
    EXPECT_LE(later, std::max(0, first - kSleepMs + 1)) << first << " then " << later
                                                        << ": a later resize started the wait again";
    EXPECT_EQ(refreshes, 0);
    ASSERT_TRUE(vqxtest::WaitFor([&] { return refreshes > 0; }));
    // Goes on handling events for 250 ms after the first refresh, longer than a second wait of 100
    // ms would take, so that another refresh would be counted.
    vqxtest::WaitFor([] { return false; }, 250);
    EXPECT_EQ(refreshes, 1);
}

TEST(LineGraphCommands, ResizingTheWindowMarksTheProject)
{
    Fixture f;
    auto v = f.View();
    f.Canvas.show();
    v->show();
    vqxtest::RunPosted();
    // Set to zero after the window is shown, because showing can resize it as well. The single
    // resize below changes width and height together and has to count once.
    gChanges = 0;
    v->OnPropChangeResult = TPropChangeEvent(&CountChange, nullptr);
    v->resize(v->width() + 40, v->height() + 30);
    EXPECT_EQ(gChanges, 1);
}

TEST(LineGraphCommands, FollowFreezeToggles)
{
    Fixture f;
    auto v = f.View();
    // The caption is remembered and not written out, so the test holds whatever the text is. It
    // has to change with the freeze and come back when the graph follows again.
    const QString following = v->btnDrawRun->text();
    v->btnDrawRun->click();
    EXPECT_TRUE(v->Frozen);
    EXPECT_NE(v->btnDrawRun->text(), following);
    v->btnDrawRun->click();
    EXPECT_FALSE(v->Frozen);
    EXPECT_EQ(v->btnDrawRun->text(), following);
}

// ---------------------------------------------------------------- image export

TEST(ChartExport, EachFilterWritesAReadableFileOfItsType)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A plain chart that is not shown is enough, as the export draws the picture itself. Its size
    // of 400 x 300 is what the decoded images must have.
    QCustomPlot chart;
    chart.resize(400, 300);
    chart.addGraph()->setData({0, 1, 2}, {1, 3, 2});
    chart.rescaleAxes();
    // The chosen filter decides the type and the typed ending gives way to it: "chart.wmf" under
    // the PNG filter is written as "chart.png". A name without an ending gets one, and of
    // "chart.old.bmp" just the last part is replaced.
    struct Case {
        QString filter;
        const char* typed;
        const char* written;
        const char* format;  // image format, or empty for PDF
    };
    const Case cases[] = {
        {"PNG File(*.png)", "chart.wmf", "chart.png", "png"},
        {"Bitmap File(*.bmp)", "chart.png", "chart.bmp", "bmp"},
        {"JPEG File(*.jpg)", "chart", "chart.jpg", "jpeg"},
        {"PDF File(*.pdf)", "chart.old.bmp", "chart.old.pdf", ""},
    };
    ASSERT_EQ(graphcfg::ImageFilters().size(), 4);
    for (const Case& c : cases) {
        ASSERT_TRUE(graphcfg::ImageFilters().contains(c.filter));
        QString written;
        ASSERT_TRUE(graphcfg::SaveChartImage(&chart, dir.filePath(c.typed), graphcfg::KindOfFilter(c.filter), &written))
            << c.written;
        EXPECT_EQ(written, dir.filePath(c.written));
        ASSERT_TRUE(QFile::exists(written)) << c.written;
        QFile file(written);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Five bytes are enough for the longest of the signatures compared, the "%PDF-" of a PDF
        // file.
        const QByteArray head = file.read(5);
        file.close();
        if (*c.format) {
            // The file's own signature, then a decode by that format's reader alone.
            const QByteArray signature = QByteArray(c.format) == "png"   ? QByteArray("\x89PNG")
                                         : QByteArray(c.format) == "bmp" ? QByteArray("BM")
                                                                          : QByteArray("\xFF\xD8\xFF");
            EXPECT_TRUE(head.startsWith(signature)) << c.written;
            QImageReader reader(written, c.format);
            EXPECT_TRUE(reader.canRead()) << c.written;
            const QImage img = reader.read();
            EXPECT_EQ(img.size(), QSize(400, 300)) << c.written;
        } else {
            EXPECT_EQ(head, QByteArray("%PDF-")) << c.written;
        }
    }
    // A folder that does not exist is not created; the save reports failure.
    EXPECT_FALSE(graphcfg::SaveChartImage(&chart, dir.filePath("missing/dir/x.png"), graphcfg::ikPng));
    // Onto a disk that fills on the way the save fails and the file that was there stays whole.
    for (const graphcfg::TImageKind kind : {graphcfg::ikPng, graphcfg::ikPdf}) {
        const QString name = dir.filePath(kind == graphcfg::ikPng ? "kept.png" : "kept.pdf");
        // The length is given because the content holds a zero byte, at which a plain C string
        // would end. With its 3 + 1 + 5 bytes, a file cut short there would be noticed.
        const QByteArray old("old\0image", 9);
        {
            QFile f(name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(old);
        }
        bool saved = true;
        {
            // The limit lasts until the end of this block, so it is lifted before the result is
            // checked and the old file read. 16 bytes are too few for any PNG or PDF, so writing
            // breaks off after it has begun.
            const fixture::TFileSizeLimit full(16);
            saved = graphcfg::SaveChartImage(&chart, name, kind);
        }
        EXPECT_FALSE(saved) << name.toStdString();
        QFile kept(name);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), old) << name.toStdString();
    }
}

TEST(ChartExport, ViewCopiesAPictureAndPdfData)
{
    Fixture f;
    auto v = f.View();
    v->resize(600, 400);
    v->miBitmap1->trigger();
    EXPECT_FALSE(QApplication::clipboard()->image().isNull());
    // The vector picture goes to the clipboard as PDF data under its own type, and it replaces the
    // bitmap that the previous command put there.
    v->miMetaFile1->trigger();
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(mime);
    ASSERT_TRUE(mime->hasFormat("application/pdf"));
    EXPECT_TRUE(mime->data("application/pdf").startsWith("%PDF-"));
}

// Pure red pixels of a picture inside rect: the data panel's tag name of a red tag.
int RedPixels(const QImage& image, const QRect& rect)
{
    int n = 0;
    // One common format makes the colour test independent of how the picture was stored. The
    // bounds of 200 and 60 admit the slightly mixed colours at the edges of the letters.
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    // The loops stop at the picture's edge as well as the rectangle's, so a picture that is too
    // small gives a lower count and no access outside it.
    for (int y = rect.top(); y <= rect.bottom() && y < img.height(); ++y)
        for (int x = rect.left(); x <= rect.right() && x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            n += c.red() > 200 && c.green() < 60 && c.blue() < 60 ? 1 : 0;
        }
    return n;
}

TEST(ChartExport, ExportedAndCopiedPicturesCarryTheDataPanel)
{
    Fixture f;
    auto v = f.View();
    v->resize(600, 400);
    v->AddTagRecords({f.Analog}, &f.Tree);
    v->Row(0)->Color = 0x0000FF;  // BGR: red
    v->ShowData = true;
    // The data panel sits at the plot's top left, in the tag's colour.
    const QRect plot = v->Chart1->axisRect(0)->rect();
    // A strip 20 pixels high in the plot's corner. It is measured on the chart and looked up at
    // the same place in the pictures, which works because they are drawn in the chart's own size.
    const QRect panel(plot.left(), plot.top(), 190, 20);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString written;
    ASSERT_TRUE(graphcfg::SaveChartImage(v->Chart1, dir.filePath("graph.png"), graphcfg::ikPng, &written));
    const QImage saved(written);
    ASSERT_FALSE(saved.isNull());
    EXPECT_GT(RedPixels(saved, panel), 0) << "the exported image lacks the data panel";
    v->miBitmap1->trigger();
    EXPECT_GT(RedPixels(QApplication::clipboard()->image(), panel), 0) << "the copied picture lacks the data panel";
    // Without the panel there is nothing red there: the pixels are the panel's.
    v->ShowData = false;
    ASSERT_TRUE(graphcfg::SaveChartImage(v->Chart1, dir.filePath("plain.png"), graphcfg::ikPng, &written));
    EXPECT_EQ(RedPixels(QImage(written), panel), 0);
}

// Pixels of a inside rect whose colour differs from b's by more than a rounding step.
int DifferingPixels(const QImage& a, const QImage& b, const QRect& rect)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int py = rect.top(); py <= rect.bottom(); ++py)
        for (int px = rect.left(); px <= rect.right(); ++px) {
            // A pixel that one of the pictures does not have counts as different. A picture of the
            // wrong size therefore fails the comparison and cannot pass for lack of pixels.
            if (!x.valid(px, py) || !y.valid(px, py)) {
                ++n;
                continue;
            }
            const QColor c = x.pixelColor(px, py), d = y.pixelColor(px, py);
            n += std::abs(c.red() - d.red()) > 8 || std::abs(c.green() - d.green()) > 8 ||
                         std::abs(c.blue() - d.blue()) > 8
                     ? 1
                     : 0;
        }
    return n;
}

// In data display mode the exported and the copied picture show the readout box as the screen
// does; a picture without the box differs from the screen there.
TEST(ChartExport, ExportedAndCopiedPicturesCarryTheReadoutBox)
{
    Fixture f;
    auto v = f.View();
    const QPoint at = ShowAMinute(f, *v, {f.Analog});
    v->Zoom1Click(2);
    MouseTo(v->Chart1, QEvent::MouseMove, at);
    ASSERT_TRUE(v->ChartTool2->isVisible());
    const QRect box = v->ChartTool2->geometry();
    // Makes sure that the box has a real size. The tolerance below is a fiftieth of its area, and
    // for a tiny box that would come down to nothing or next to it.
    ASSERT_GT(box.width() * box.height(), 400);
    // grab() draws the widget with its children, so this picture holds the box as the operator
    // sees it and serves as the standard for the other two.
    const QImage screen = v->Chart1->grab().toImage();
    const int area = box.width() * box.height();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString written;
    ASSERT_TRUE(graphcfg::SaveChartImage(v->Chart1, dir.filePath("readout.png"), graphcfg::ikPng, &written));
    const QImage saved(written);
    ASSERT_EQ(saved.size(), screen.size());
    EXPECT_LE(DifferingPixels(saved, screen, box), area / 50) << "the exported image lacks the readout box";
    v->miBitmap1->trigger();
    EXPECT_LE(DifferingPixels(QApplication::clipboard()->image(), screen, box), area / 50)
        << "the copied picture lacks the readout box";
    SaveShot(v.get(), "line_graph_readout_screen.png");
    saved.save(QStringLiteral(VQX_BIN_DIR "/../screenshots/line_graph_readout_export.png"));

    // The box's pixels are its own: without it the picture differs from the screen there.
    v->ChartTool2->hide();
    // The opposite check. Without the box more than half of its area has to differ, which shows
    // that the tolerance of 2 percent above could not hide a missing box.
    const QImage bare = v->Chart1->Picture().toImage();
    EXPECT_GT(DifferingPixels(bare, screen, box), area / 2);
}

TEST(ChartExport, AFailedSaveIsToldToTheOperator)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QWidget owner;
    // The chart belongs to owner, which deletes it at the end of the test.
    auto* chart = new graphcfg::TScreenChart(&owner);
    chart->resize(200, 100);
    // The save window answers with its file once it has closed, as the operator's OK does.
    const auto saveAs = [&](const QString& file) {
        graphcfg::SaveChartDialog(chart, &owner);
        QFileDialog* dialog = nullptr;
        // Looks among the owner's children for the visible one, since a window from an earlier
        // save may still exist in hidden form when saveAs runs a second time.
        for (QFileDialog* d : owner.findChildren<QFileDialog*>("SaveDialog1"))
            if (d->isVisible())
                dialog = d;
        if (!dialog)
            return false;
        dialog->selectFile(file);
        // QFileDialog declares accept as protected, while QDialog has it public. Calling it
        // through the base still reaches the file dialog's own version, because the function is
        // virtual.
        static_cast<QDialog*>(dialog)->accept();  // as the Save button does
        vqxtest::RunPosted();
        return true;
    };
    const QString target = dir.filePath("no/such/folder/graph.png");
    ASSERT_TRUE(saveAs(target));
    TfrmMsg* box = nullptr;
    // The message is a window of its own and not a child of owner, so it is searched for among the
    // application's top level widgets.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<TfrmMsg*>(top); b && b->isVisible())
            box = b;
    ASSERT_TRUE(box) << "a failed image save is not reported";
    EXPECT_TRUE(box->findChild<QLabel*>("lbMsg")->text().contains("graph.png"));
    // Closed before the second save, which is checked by there being no visible message at all.
    box->close();
    vqxtest::RunPosted();
    EXPECT_FALSE(QFile::exists(target));
    // A save that works reports nothing.
    ASSERT_TRUE(saveAs(dir.filePath("graph.png")));
    EXPECT_TRUE(QFile::exists(dir.filePath("graph.png")));
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* b = qobject_cast<TfrmMsg*>(top)) {
            EXPECT_FALSE(b->isVisible());
        }
    }
}

// A new language renames the mode button after the mode in use and is no change of the project.
TEST(GraphCfg, ALanguageChangeRenamesTheModeButtonAndChangesNothing)
{
    Fixture f;
    auto v = f.View();
    v->AddTagRecords({f.Analog}, &f.Tree);
    auto doc = std::make_shared<pugi::xml_document>();
    TXmlNode s = doc->append_child("rui").append_child("_1002");
    for (int i = 0; i < 58; ++i)
        s.append_child(("t" + std::to_string(i)).c_str()).text().set(("L" + std::to_string(i)).c_str());
    // Indexed by the mode. The third lies far from the other two, so a name worked out by counting
    // on from 12 would be wrong in mode 2.
    const int names[] = {12, 13, 46};  // the three mode items' texts
    for (const int mode : {0, 1, 2}) {
        v->Zoom1Click(mode);
        // Reset after the mode was chosen, so that a change reported by that choice is not put
        // down to the language.
        gChanges = 0;
        v->OnPropChangeResult = TPropChangeEvent(&CountChange, nullptr);
        v->SetLanguage(doc->child("rui"));
        EXPECT_EQ(gChanges, 0) << "mode " << mode;
        EXPECT_EQ(v->ViewMode, mode);
        EXPECT_EQ(v->LMDSpeedButton1->text(), QString("L%1").arg(names[mode])) << "mode " << mode;
        // Takes the callback off again, so the choice of the next mode at the top of the loop runs
        // without it.
        v->OnPropChangeResult = {};
    }
}
