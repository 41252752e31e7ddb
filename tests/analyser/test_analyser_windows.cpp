// The analyser's windows on the offscreen platform: the main window's openers, the file list and
// channel list, the language tables, the graph's time window and bands, the spreadsheet's cells,
// hint and exports.
#include "AddressRoom.h"
#include "AnalyserFixtures.h"
#include "FormGraph.h"
#include "FormLists.h"
#include "FormMain.h"
#include "FormSpread.h"
#include "FullDisk.h"
#include "IniFile.h"
#include "TimeLabels.h"
#include "WaitFor.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vqx::analyser;
using namespace fixtures;

namespace {

void Shot(QWidget* w, const QString& name)
{
    QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
    w->grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/") + name);
}

TChannelSpec Ramp(const std::string& tag, TDateTime from, int seconds, int step, int kind = 0)
{
    TChannelSpec c;
    c.Tag = tag;
    c.SignalKind = kind;
    for (int s = 0; s <= seconds; s += step)
        c.Samples.push_back({from + s / 86400.0, kind == 2 ? double((s / 40) % 2) : 20 * std::sin(s / 30.0)});
    if (kind == 2)
        c.ListItems = {{0, "Off"}, {1, "On"}};
    return c;
}

struct TAnalyserFixture : ::testing::Test {
    QTemporaryDir dir;
    std::string folder;
    std::vector<QString> errors;

    void SetUp() override
    {
        folder = dir.path().toStdString() + "/";
        QDir(dir.path()).mkpath("lang");
        for (const char* name : {"English.lang", "Korean.lang"})
            QFile::copy(QStringLiteral(VQX_SOURCE_DIR "/samples/lang/") + name, dir.filePath(QString("lang/") + name));
        Config("Korean");
    }
    void Config(const char* language)
    {
        QFile f(dir.filePath("config.ini"));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(QByteArray("[Config]\nLanguage=") + language + "\n");
    }
    std::unique_ptr<TfrmMain> Main(const QStringList& args = {})
    {
        auto w = std::make_unique<TfrmMain>(args, folder);
        w->DataFiles->ShowError = [this](const QString& m) { errors.push_back(m); };
        return w;
    }
    // The channel rows of the channel list, in list order.
    static std::vector<const TDAQData_Info*> ChannelRows(TfrmDAQList* list)
    {
        std::vector<const TDAQData_Info*> out;
        for (const auto& r : list->Rows)
            if (r->Role() == 1)
                out.push_back(r.get());
        return out;
    }
};

}  // namespace

TEST_F(TAnalyserFixture, CommandLinePathOpensByItsExtension)
{
    const TDateTime t0 = At(2026, 5, 4, 10, 0, 0);
    const QByteArray bytes = UnitDataFile({Ramp("AI1", t0, 60, 10), Ramp("AI2", t0, 60, 10)});
    Write(dir, "run data.ddf", bytes);
    Write(dir, "UPPER.DDF", bytes);
    Write(dir, "notes.txt", bytes);

    // A path with one blank arrives as two parameters.
    auto w = Main({dir.filePath("run"), "data.ddf"});
    w->OpenCommandLineFile();
    ASSERT_EQ(w->DataFiles->Files.size(), 1u);
    ASSERT_EQ(w->DataFiles->vst->topLevelItemCount(), 1);
    EXPECT_EQ(w->DataFiles->vst->topLevelItem(0)->text(1), "run data.ddf");
    ASSERT_EQ(w->DAQList->vst->topLevelItemCount(), 1);
    QTreeWidgetItem* file = w->DAQList->vst->topLevelItem(0);
    ASSERT_EQ(file->childCount(), 2);
    EXPECT_EQ(file->child(1)->text(0), "2");
    EXPECT_EQ(file->child(1)->text(5), "AI2");
    EXPECT_EQ(file->child(1)->text(2), "MODEL-X");
    EXPECT_EQ(file->child(1)->text(6), "AI");

    auto upper = Main({dir.filePath("UPPER.DDF")});
    upper->OpenCommandLineFile();
    EXPECT_EQ(upper->DataFiles->Files.size(), 1u);

    auto text = Main({dir.filePath("notes.txt")});
    text->OpenCommandLineFile();
    EXPECT_TRUE(text->DataFiles->Files.empty());
    EXPECT_EQ(text->DAQList->vst->topLevelItemCount(), 0);
    EXPECT_TRUE(errors.empty());

    // The monitor number is written when the window goes.
    text.reset();
    EXPECT_TRUE(vqx::TIniFile(folder + "config.ini").ValueExists("Config", "WorkMonitorAnal"));
}

TEST_F(TAnalyserFixture, FilesLoadTwiceFailuresGetNoRowAndNewEmpties)
{
    const std::string good = Write(dir, "good.ddf", FileHeader() + Block("A", 1) + Sample(45000, 1));
    const std::string bad = Write(dir, "bad.ddf", FileHeader() + Block("A", 5) + Sample(45000, 1));
    const std::string shortRec = Write(dir, "short.zqd", QByteArray(100, '\0'));
    const std::string csv = Write(dir, "table.csv", "x");
    auto w = Main();
    w->DropFiles({QString::fromStdString(good), QString::fromStdString(bad), QString::fromStdString(good),
                  QString::fromStdString(shortRec), QString::fromStdString(csv)});
    EXPECT_EQ(w->DataFiles->Files.size(), 2u);
    ASSERT_EQ(w->DataFiles->vst->topLevelItemCount(), 3);  // the ".csv" name is listed, unread
    EXPECT_EQ(w->DataFiles->vst->topLevelItem(2)->text(1), "table.csv");
    EXPECT_EQ(w->DAQList->vst->topLevelItemCount(), 2);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].contains("bad.ddf")) << errors[0].toStdString();
    EXPECT_TRUE(errors[1].contains("short.zqd")) << errors[1].toStdString();

    // Filter 2 reads any file as a recorder file.
    TRecorder r;
    r.Use(0, "R0");
    r.Use(4, "R4");
    r.Use(11, "R11");
    r.Add(0, 0, {1, 2, 3});
    const std::string rec = Write(dir, "rec.bin", r.Bytes());
    w->OpenFiles({QString::fromStdString(rec)}, 2);
    ASSERT_EQ(w->DAQList->vst->topLevelItemCount(), 3);
    QTreeWidgetItem* recRow = w->DAQList->vst->topLevelItem(2);
    ASSERT_EQ(recRow->childCount(), 3);
    EXPECT_EQ(recRow->child(2)->text(0), "3");
    EXPECT_EQ(recRow->child(2)->text(5), "R11");
    const auto rows = ChannelRows(w->DAQList);
    EXPECT_EQ(rows.back()->Recorder->Column, 2);
    EXPECT_EQ(rows.back()->Recorder->Channel, 11);
    w->OpenFiles({QString::fromStdString(rec)}, 3);  // any other filter opens nothing
    EXPECT_EQ(w->DataFiles->Files.size(), 3u);
    TRecorder unused;
    unused.Add(0, 0, {});
    w->OpenFiles({QString::fromStdString(Write(dir, "unused.zqd", unused.Bytes()))}, 1);
    ASSERT_EQ(w->DAQList->vst->topLevelItemCount(), 4);
    EXPECT_EQ(w->DAQList->vst->topLevelItem(3)->childCount(), 0);

    auto* g1 = w->NewGraph();
    w->NewGraph();
    g1->AddChannels(ChannelRows(w->DAQList));
    w->actNewExecute();
    EXPECT_TRUE(w->Windows.empty());
    EXPECT_EQ(w->DataFiles->vst->topLevelItemCount(), 0);
    EXPECT_EQ(w->DAQList->vst->topLevelItemCount(), 0);
    EXPECT_TRUE(w->DataFiles->Files.empty());
    QWidget* next = w->NewSpread();
    EXPECT_EQ(w->Windows, std::vector<QWidget*>{next});
    w->DropFiles({QString::fromStdString(good)});
    EXPECT_EQ(w->DataFiles->vst->topLevelItem(0)->text(0), "1");
}

TEST_F(TAnalyserFixture, WindowsTileAndCloseThemselvesOutOfTheList)
{
    auto w = Main();
    w->resize(1600, 1200);
    w->show();
    std::vector<QWidget*> made;
    for (int i = 0; i < 3; ++i)
        made.push_back(i % 2 ? static_cast<QWidget*>(w->NewSpread()) : w->NewGraph());
    w->TileHorizontal();
    const QSize area = w->LMDScrollBox1->viewport()->size();
    const std::vector<QRect> want = TileHorizontal(3, area.width(), area.height());
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(made[i]->parentWidget()->geometry(), want[i]) << i;
    made[1]->parentWidget()->close();
    EXPECT_EQ(w->Windows, (std::vector<QWidget*>{made[0], made[2]}));
}

TEST_F(TAnalyserFixture, LanguageTablesAndBuiltInCaptions)
{
    Config("English");
    auto english = Main();
    EXPECT_EQ(english->windowTitle(), "Data Analyser");
    EXPECT_EQ(english->pnlDataFiles->windowTitle(), "File List");

    Config("Klingon");  // no such language file: the built-in captions
    auto builtIn = Main();
    EXPECT_EQ(builtIn->windowTitle(), QString::fromUtf8("데이터 분석"));
    EXPECT_EQ(builtIn->Action8->text(), QString::fromUtf8("   가로정렬(&Y)"));

    QFile shortFile(dir.filePath("lang/Short.lang"));
    shortFile.open(QIODevice::WriteOnly);
    shortFile.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Language><local>Short</local><Quorvane>"
                    "<Main><t0>F</t0><t1>V</t1></Main><Graph><t0>G</t0></Graph></Quorvane></Language>\n");
    shortFile.close();
    Config("Short");
    auto shortTables = Main();
    EXPECT_EQ(shortTables->mnuFile->title(), "F");
    EXPECT_EQ(shortTables->windowTitle(), QString::fromUtf8("데이터 분석"));
    TfrmGraph* g = shortTables->NewGraph();
    EXPECT_EQ(g->windowTitle(), "G");
    EXPECT_EQ(g->btnDelete->text(), QString::fromUtf8("채널 삭제"));
}

TEST_F(TAnalyserFixture, GraphWindowScrollsItsSpanAndStacksDigitalBands)
{
    const TDateTime t0 = At(2026, 5, 4, 10, 0, 0);
    const QByteArray plant = UnitDataFile({Ramp("TEMP", t0, 300, 5), Ramp("PRESS", t0, 300, 5),
                                           Ramp("PUMP", t0, 300, 5, 2)});
    Write(dir, "plant.ddf", plant);
    // The file behind the screenshots, to open in the program by hand.
    QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
    QFile keep(QStringLiteral(VQX_BIN_DIR "/../screenshots/analyser_plant.ddf"));
    if (keep.open(QIODevice::WriteOnly | QIODevice::Truncate))
        keep.write(plant);
    auto w = Main({dir.filePath("plant.ddf")});
    w->resize(1100, 800);
    w->show();
    w->OpenCommandLineFile();
    const auto rows = ChannelRows(w->DAQList);
    ASSERT_EQ(rows.size(), 3u);
    TfrmGraph* g = w->NewGraph();
    g->parentWidget()->resize(760, 460);
    EXPECT_FALSE(g->sbData->isVisible());
    g->AddChannels({rows[0], rows[1]});
    auto range = [g] {
        return std::make_pair(FromChartKey(g->Chart1->xAxis->range().lower), FromChartKey(g->Chart1->xAxis->range().upper));
    };
    EXPECT_NEAR(range().first, t0, 1e-8);
    EXPECT_NEAR(range().second, At(2026, 5, 4, 10, 1, 0), 1e-8);
    EXPECT_TRUE(g->sbData->isVisible());
    EXPECT_EQ(g->sbData->maximum(), 240);
    g->sbData->setValue(60);
    EXPECT_NEAR(range().first, At(2026, 5, 4, 10, 1, 0), 1e-8);
    EXPECT_NEAR(range().second, At(2026, 5, 4, 10, 2, 0), 1e-8);
    EXPECT_EQ(g->vst->topLevelItem(1)->text(3), "PRESS");
    EXPECT_EQ(g->Rows[0]->Colour, 16776960u);  // palette entry 2 for the first channel

    g->AddChannels({rows[2]});
    ASSERT_EQ(g->Bands.size(), 1u);
    EXPECT_EQ(g->Rows[2]->Series->valueAxis(), g->Bands[0]->axis(QCPAxis::atLeft));
    EXPECT_EQ(g->ListTextOf(g->Rows[2]->Series, 1), "On");
    EXPECT_DOUBLE_EQ(g->Chart1->plotLayout()->rowStretchFactors().at(0), 70);
    g->Chart1->replot();
    Shot(w.get(), "analyser_main_graph.png");
    Shot(g, "analyser_graph.png");

    // The settings hook: without the dialog nothing happens; with it the values are applied.
    g->ShowSettingsDialog = nullptr;
    g->btnSettings->click();
    g->ShowSettingsDialog = [](const TGraphCfgValues& start, const TAnalyserTexts&, auto done) {
        TGraphCfgValues v = start;
        v.YMax = "80";
        v.Minutes = "x";  // not a whole number: the default
        v.DigitalShare = "250";
        v.TimeFormat = "nn.ss";
        done(v);
    };
    g->btnSettings->click();
    EXPECT_EQ(g->YMax, 80);
    EXPECT_EQ(g->Span.Minutes, 1);
    EXPECT_EQ(g->DigitalShare, 100);
    EXPECT_EQ(g->TimeFormat, "nn.ss");

    // Deleting the digital channel gives the analog axis the whole height again.
    g->vst->clearSelection();
    g->vst->topLevelItem(2)->setSelected(true);
    g->DeleteSelected();
    EXPECT_TRUE(g->Bands.empty());
    EXPECT_EQ(g->Chart1->plotLayout()->rowCount(), 1);
    EXPECT_EQ(g->vst->topLevelItemCount(), 2);

    const QString bmp = dir.filePath("chart.wmf");
    ASSERT_TRUE(g->SaveImage(bmp, 1));
    EXPECT_TRUE(QFile::exists(dir.filePath("chart.bmp")));
    ASSERT_TRUE(g->SaveImage(bmp, 2));
    EXPECT_TRUE(QFile::exists(dir.filePath("chart.pdf")));
    // Onto a disk that fills on the way both kinds fail and keep the file that was there.
    for (const int filter : {1, 2}) {
        const QString name = dir.filePath(filter == 1 ? "chart.bmp" : "chart.pdf");
        const QByteArray old("old\0image", 9);
        {
            QFile before(name);
            ASSERT_TRUE(before.open(QIODevice::WriteOnly | QIODevice::Truncate));
            before.write(old);
        }
        bool saved = true;
        {
            const fixture::TFileSizeLimit full(16);
            saved = g->SaveImage(bmp, filter);
        }
        EXPECT_FALSE(saved) << filter;
        QFile after(name);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_EQ(after.readAll(), old) << filter;
    }

    g->ClearChannels();
    EXPECT_TRUE(g->Rows.empty());
    EXPECT_EQ(g->vst->topLevelItemCount(), 0);
}

namespace {

// The channel rows of a loaded recorder file, as the channel list makes them.
std::vector<std::unique_ptr<TDAQData_Info>> RecorderRows(const TZQ9DataFile& file)
{
    std::vector<std::unique_ptr<TDAQData_Info>> rows;
    int column = 0;
    for (int c = 0; c < 12; ++c) {
        if (!RecorderChannelUsed(file.Header, c))
            continue;
        auto info = std::make_unique<TDAQData_Info>();
        info->Kind = fkRecorder;
        info->Path = file.Path;
        info->Recorder = std::make_unique<TZQ9DataList>();
        info->Recorder->Channel = c;
        info->Recorder->Column = column++;
        info->Recorder->Header = file.Header;
        info->Recorder->Records = &file.Records;
        info->Recorder->Path = file.Path;
        rows.push_back(std::move(info));
    }
    return rows;
}

std::vector<const TDAQData_Info*> Pointers(const std::vector<std::unique_ptr<TDAQData_Info>>& rows)
{
    std::vector<const TDAQData_Info*> out;
    for (const auto& r : rows)
        out.push_back(r.get());
    return out;
}


}  // namespace

// A channel whose chart needs more memory than is left is not charted; the window says which,
// with the file and the figures, and charts the channels that fit.
TEST(AnalyserGraph, AChannelWhoseChartDoesNotFitIsRefusedWithTheFigures)
{
    QTemporaryDir dir;
    TRecorder r;
    r.Use(0, "T1");
    r.Use(4, "T5");
    for (int i = 0; i < 30000; ++i)
        r.Add(0, 0, {float(i), float(-i)});
    const std::string path = Write(dir, "big.zqd", r.Bytes());
    std::unique_ptr<TZQ9DataFile> file;
    std::string error;
    ASSERT_TRUE(ReadRecorderFile(path, file, error)) << error;
    const auto rows = RecorderRows(*file);
    ASSERT_EQ(rows.size(), 2u);

    TfrmGraph g;
    std::vector<QString> shown;
    g.ShowError = [&](const QString& m) { shown.push_back(m); };
    {
        // 30000 samples x 48 bytes = 1.37 MB per channel; 17 MB left, of which 16 are kept back
        // for the window itself.
        const TRoomGuard room(17LL << 20);
        g.AddChannels(Pointers(rows));
    }
    EXPECT_TRUE(g.Rows.empty());
    EXPECT_EQ(g.vst->topLevelItemCount(), 0);
    EXPECT_EQ(g.Chart1->graphCount(), 0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].toStdString(),
              path + ": channel T1 is not charted: its 30000 samples need 2 MB of memory, 1 MB are free\n" + path +
                  ": channel T5 is not charted: its 30000 samples need 2 MB of memory, 1 MB are free");

    // With room, every sample is charted.
    shown.clear();
    g.AddChannels(Pointers(rows));
    ASSERT_EQ(g.Rows.size(), 2u);
    EXPECT_EQ(g.Rows[1]->Series->dataCount(), 30000);
    EXPECT_TRUE(shown.empty());
}

// The fault as it was met, scaled down: a recorder file of twelve channels that the loader's
// check lets in under an address-space limit, after which the charts of all twelve would not
// fit. Charting them all ends in refusals for those that do not fit, never in a crash. In a
// child process; the sanitizers cannot run under such a limit.
TEST(AnalyserGraph, ALargeRecorderFileIsChartedUnderAnAddressSpaceLimitWithoutACrash)
{
#if defined(VQX_TEST_UNDER_SANITIZER)
    GTEST_SKIP() << "the sanitizers cannot run under an address-space limit; the test above covers the check";
#else
    QTemporaryDir dir;
    TRecorder twelve;
    for (int c = 0; c < 12; ++c)
        twelve.Use(c, ("C" + std::to_string(c + 1)).c_str());
    const std::string path = Write(dir, "large.zqd", twelve.Bytes());
    constexpr long long kRecords = 150LL * 1000 * 1000 / 68;
    ASSERT_EQ(truncate(path.c_str(), kRecorderHeaderSize + kRecords * 68), 0);
    // Room for the records (68 bytes each) and for the charts of three channels at once
    // (48 bytes a sample): far less than all twelve need.
    const int status = vqxtest::RunWithRecordRoom(kRecords * (68 + 3 * 48), [&] {
        std::unique_ptr<TZQ9DataFile> file;
        std::string error;
        if (!ReadRecorderFile(path, file, error))
            return 3;  // the loader's own check refused it: not the case this test is about
        const auto rows = RecorderRows(*file);
        TfrmGraph g;
        QStringList refused;
        g.ShowError = [&](const QString& m) { refused = m.split('\n'); };
        g.AddChannels(Pointers(rows));
        const bool named = !refused.isEmpty() && refused.front().startsWith(QString::fromStdString(path + ": channel C"));
        const bool all = g.Rows.size() + size_t(refused.size()) == 12;
        const bool whole = !g.Rows.empty() && g.Rows[0]->Series->dataCount() == kRecords;
        return named && all && whole ? 0 : 4;
    });
    ASSERT_NE(status, -1) << "the child did not end in time";
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

namespace {

// A recorder file of the given channels ("C1".."Cn") and records, every value 1.5.
std::string RecorderOf(const QTemporaryDir& dir, const char* name, int channels, int records)
{
    TRecorder r;
    r.Interval(1);  // a second apart, so a chart's time window shows a minute of them
    for (int c = 0; c < channels; ++c)
        r.Use(c, ("C" + std::to_string(c + 1)).c_str());
    const std::vector<float> values(size_t(channels), 1.5f);
    for (int i = 0; i < records; ++i)
        r.Add(0, 0, values);
    return Write(dir, name, r.Bytes());
}

// The sheet of a two-channel recorder file (C1, C2) of the given records, every value 1.5.
struct TRecorderSheet {
    TRecorderSheet(const QTemporaryDir& dir, int records)
    {
        std::string error;
        EXPECT_TRUE(ReadRecorderFile(RecorderOf(dir, "sheet.zqd", 2, records), File, error)) << error;
        if (File)
            Rows = RecorderRows(*File);
        Sheet.AddChannels(Pointers(Rows));
    }
    std::unique_ptr<TZQ9DataFile> File;
    std::vector<std::unique_ptr<TDAQData_Info>> Rows;
    TfrmSpread Sheet;
};

}  // namespace

// A channel whose rows do not fit the memory left is not listed; the sheet says which, with the
// file and the figures, and lists what fits. A sheet too large to copy or export is refused with
// its figures and the clipboard keeps what it held.
TEST(AnalyserSpread, ChannelsAndCopiesThatDoNotFitAreRefusedWithTheFigures)
{
    QTemporaryDir dir;
    const std::string path = RecorderOf(dir, "rows.zqd", 2, 100000);
    std::unique_ptr<TZQ9DataFile> file;
    std::string error;
    ASSERT_TRUE(ReadRecorderFile(path, file, error)) << error;
    const auto rows = RecorderRows(*file);
    ASSERT_EQ(rows.size(), 2u);

    TfrmSpread sheet;
    std::vector<QString> shown;
    sheet.ShowError = [&](const QString& m) { shown.push_back(m); };
    {
        // 100001 rows of 32 bytes = 3.05 MB; 18 MB left, 16 of them kept back for the window itself.
        const TRoomGuard room(18LL << 20);
        sheet.AddChannels(Pointers(rows));
    }
    EXPECT_TRUE(sheet.Channels.empty());
    EXPECT_EQ(sheet.RowCount, 0);
    EXPECT_EQ(sheet.vst->model()->rowCount(), 0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].toStdString(),
              path + ": channel C1 is not listed: its 100000 records need 4 MB of memory, 2 MB are free\n" + path +
                  ": channel C2 is not listed: its 100000 records need 4 MB of memory, 2 MB are free");

    // With room for the rows both channels are listed; a copy of 100001 x 4 cells at 96 bytes
    // (36.6 MB) does not fit the 20 MB beyond what is kept back.
    shown.clear();
    const TRoomGuard room(36LL << 20);
    sheet.AddChannels(Pointers(rows));
    EXPECT_EQ(sheet.Channels.size(), 2u);
    EXPECT_EQ(sheet.RowCount, 100001);
    EXPECT_EQ(sheet.vst->model()->rowCount(), 100001);
    EXPECT_EQ(sheet.CellText(100000, 1), "1.5");
    EXPECT_TRUE(shown.empty());
    QApplication::clipboard()->setText("kept");
    sheet.CopyToClipboard();
    EXPECT_EQ(QApplication::clipboard()->text(), "kept");
    // 100001 x 4 cells at 106 bytes a cell for a copy.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].toStdString(),
              "The sheet of C1, C2 is too large to copy: its 100001 rows need 41 MB of memory, 20 MB are free");
    // Every export format counts its own cost a cell: text and CSV 86 bytes, HTML 120, RTF 164.
    const struct {
        int Kind;
        const char* File;
        const char* Said;
    } exports[] = {
        {0, "sheet.txt", "The sheet of C1, C2 is too large to save as text: its 100001 rows need 33 MB of memory, 20 MB are free"},
        {1, "sheet.csv", "The sheet of C1, C2 is too large to save as CSV: its 100001 rows need 33 MB of memory, 20 MB are free"},
        {2, "sheet.html", "The sheet of C1, C2 is too large to save as HTML: its 100001 rows need 46 MB of memory, 20 MB are free"},
        {3, "sheet.rtf", "The sheet of C1, C2 is too large to save as RTF: its 100001 rows need 63 MB of memory, 20 MB are free"},
    };
    for (const auto& e : exports) {
        SCOPED_TRACE(e.File);
        std::string why;
        EXPECT_FALSE(sheet.Export(e.Kind, dir.filePath(e.File), &why));
        EXPECT_EQ(why, e.Said);
        EXPECT_FALSE(QFile::exists(dir.filePath(e.File)));
        // Chosen from the menu, the same message is told before any file dialog.
        shown.clear();
        sheet.SaveAs(e.Kind);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].toStdString(), e.Said);
        EXPECT_FALSE(sheet.SaveDialog1->isVisible());
    }
}

// The faults as they were met, scaled down: a twelve-channel recorder file that the loader lets in
// under an address-space limit, then the sheet, the chart, or the chart and then the sheet opened
// on all its channels. Each window lists or charts a channel whole or names it in its message;
// no child dies of a signal. The limit counts from what the child maps when it starts, so the
// cases run under the sanitizers too. Run in a fresh process: memory that earlier cases freed
// would serve the records without any new mapping, and the limit would never bite.
TEST(AnalyserWindows, ALargeRecorderFileUnderAnAddressSpaceLimitNeverEndsTheProgram)
{
    VQX_EXPECT_CASE_PASSES("AnalyserWindows.DISABLED_ALargeRecorderFileUnderAnAddressSpaceLimitInAFreshProcess", {},
                           600);
}

TEST(AnalyserWindows, DISABLED_ALargeRecorderFileUnderAnAddressSpaceLimitInAFreshProcess)
{
    QTemporaryDir dir;
    constexpr int kRecords = 250000;
    const std::string path = RecorderOf(dir, "large.zqd", 12, 0);
    ASSERT_EQ(truncate(path.c_str(), kRecorderHeaderSize + kRecords * (20LL + 4 * 12)), 0);
    enum TOpen { opSheet, opChart, opChartThenSheet };
    struct TCase {
        const char* Name;
        TOpen Open;
        long long RoomPerRecord;  // beyond what the child maps at its start
        bool SheetWhole;          // all twelve listed; otherwise all twelve named in the message
    };
    // The records take 68 bytes each; a sheet row 32, a chart point 48 per channel.
    const TCase cases[] = {
        {"sheet without room", opSheet, 68 + 2, false},
        {"sheet with room", opSheet, 68 + 96, true},
        {"chart", opChart, 68 + 3 * 48, false},
        {"chart then sheet", opChartThenSheet, 68 + 3 * 48, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The windows are made before the limit: what is measured is the records, not the windows.
        TfrmGraph g;
        TfrmSpread sheet;
        g.show();
        sheet.show();
        QCoreApplication::processEvents();
        const int status = vqxtest::RunWithRecordRoom((4LL << 20) + kRecords * c.RoomPerRecord, [&] {
            std::unique_ptr<TZQ9DataFile> file;
            std::string error;
            if (!ReadRecorderFile(path, file, error)) {
                // The loader's own check refused it: not the case this test is about.
                std::fprintf(stderr, "the loader refused the file: %s\n", error.c_str());
                return 3;
            }
            const auto rows = RecorderRows(*file);
            const QString prefix = QString::fromStdString(path + ": channel C");
            QStringList said;
            sheet.ShowError = [&](const QString& m) { said = m.split('\n'); };
            if (c.Open != opSheet) {
                QStringList refused;
                g.ShowError = [&](const QString& m) { refused = m.split('\n'); };
                g.AddChannels(Pointers(rows));
                if (g.Rows.empty() || g.Rows[0]->Series->dataCount() != kRecords)
                    return 4;
                if (g.Rows.size() + size_t(refused.size()) != 12 || (!refused.isEmpty() && !refused[0].startsWith(prefix)))
                    return 5;
                if (c.Open == opChart)
                    return 0;
                // The chart stays open while the sheet is laid out.
                sheet.AddChannels(Pointers(rows));
                const bool whole = sheet.Channels.size() == 12 && sheet.RowCount == kRecords + 1;
                const bool named = sheet.Channels.empty() && said.size() == 12 && said[0].startsWith(prefix);
                return whole || named ? 0 : 6;
            }
            sheet.AddChannels(Pointers(rows));
            if (c.SheetWhole)
                return sheet.Channels.size() == 12 && sheet.RowCount == kRecords + 1 &&
                               sheet.CellText(kRecords, 23) == "0.0" && said.isEmpty()
                           ? 0
                           : 7;
            if (sheet.Channels.empty() && sheet.RowCount == 0 && said.size() == 12 && said[11].startsWith(prefix))
                return 0;
            std::fprintf(stderr, "listed %zu, %d rows, %lld lines said, the first: %s\n", sheet.Channels.size(),
                         sheet.RowCount, static_cast<long long>(said.size()),
                         said.isEmpty() ? "" : said[0].toUtf8().constData());
            return 8;
        });
        ASSERT_NE(status, -1) << "the child did not end in time";
        ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

namespace {

void WriteMemAvailable(const QString& path, long long megabytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write("MemTotal:       16000000 kB\nMemAvailable:   " + QByteArray::number(megabytes * 1024) + " kB\n");
}

}  // namespace

// On a desktop with no address-space limit the room is what the machine has available: in a
// process whose MemAvailable is named by the environment (its file read anew at every check),
// the loaders refuse files that do not fit, the chart refuses channels, the sheet's copy and
// exports refuse with their figures, and nothing is written. Run by the case below.
TEST(AnalyserWindows, DISABLED_ARoomTakenByMemAvailable)
{
    const char* named = std::getenv("VQX_MEMINFO_FILE");
    ASSERT_TRUE(named);
    const QString meminfo = QString::fromUtf8(named);
    QTemporaryDir dir;
    const std::string path = RecorderOf(dir, "available.zqd", 2, 100000);
    QByteArray samples;
    for (int i = 0; i < 50000; ++i)
        samples += Sample(i, 1.5);
    const std::string ddf = Write(dir, "available.ddf", FileHeader() + Block("FLOW", 50000) + samples);
    TfrmGraph g;
    TfrmSpread sheet;

    // 17 MB available, 16 kept back: 1 MB for 50000 samples of 31 bytes (1.5 MB).
    WriteMemAvailable(meminfo, 17);
    std::unique_ptr<TChData_List> data;
    std::string error;
    EXPECT_FALSE(ReadDDFFile(ddf, data, error));
    EXPECT_FALSE(data);
    EXPECT_EQ(error, ddf + ": too large to load: channel FLOW (1) has 50000 samples that need 2 MB of memory, 1 MB are free");
    // 20 MB: 4 MB for 100000 records of 68 bytes (6.5 MB).
    WriteMemAvailable(meminfo, 20);
    std::unique_ptr<TZQ9DataFile> file;
    EXPECT_FALSE(ReadRecorderFile(path, file, error));
    EXPECT_EQ(error, path + ": too large to load: its 100000 records need 7 MB of memory, 4 MB are free");
    // 26 MB: 10 MB; the file loads.
    WriteMemAvailable(meminfo, 26);
    ASSERT_TRUE(ReadRecorderFile(path, file, error)) << error;
    const auto rows = RecorderRows(*file);

    // 20 MB again: a chart of 100000 samples at 48 bytes (4.6 MB) does not fit 4 MB; the sheet's
    // 100001 rows at 32 bytes (3.1 MB) do.
    WriteMemAvailable(meminfo, 20);
    QStringList said;
    g.ShowError = sheet.ShowError = [&](const QString& m) { said << m; };
    g.AddChannels(Pointers(rows));
    EXPECT_TRUE(g.Rows.empty());
    EXPECT_EQ(said, QStringList{QString::fromStdString(
                        path + ": channel C1 is not charted: its 100000 samples need 5 MB of memory, 4 MB are free\n" +
                        path + ": channel C2 is not charted: its 100000 samples need 5 MB of memory, 4 MB are free")});
    said.clear();
    sheet.AddChannels(Pointers(rows));
    EXPECT_EQ(sheet.Channels.size(), 2u);
    EXPECT_TRUE(said.isEmpty()) << said.join('\n').toStdString();
    // 400004 cells: a copy at 106 bytes a cell (41 MB), RTF at 164 (63 MB).
    sheet.CopyToClipboard();
    EXPECT_EQ(said, QStringList{"The sheet of C1, C2 is too large to copy: its 100001 rows need 41 MB of memory, 4 MB are free"});
    std::string why;
    const QString rtf = dir.filePath("available.rtf");
    EXPECT_FALSE(sheet.Export(3, rtf, &why));
    EXPECT_FALSE(QFile::exists(rtf));
    EXPECT_EQ(why, "The sheet of C1, C2 is too large to save as RTF: its 100001 rows need 63 MB of memory, 4 MB are free");
}

TEST(AnalyserWindows, ARoomTakenByMemAvailableIsCheckedWithoutAnyAddressSpaceLimit)
{
    QTemporaryDir dir;
    VQX_EXPECT_CASE_PASSES("AnalyserWindows.DISABLED_ARoomTakenByMemAvailable",
                           {{"VQX_MEMINFO_FILE", dir.filePath("meminfo").toStdString()}}, 120);
}

// An export or a copy whose count fits but whose memory runs out on the way (an allocation fails
// at a row the test chooses) says memory, not file, writes nothing over the file it was given and
// leaves the clipboard as it was; the sheet is whole afterwards and the next export writes.
TEST(AnalyserSpread, AnExportThatRunsOutOfMemorySaysMemory)
{
    QTemporaryDir dir;
    TRecorderSheet recorder(dir, 20000);
    TfrmSpread& sheet = recorder.Sheet;
    ASSERT_EQ(sheet.RowCount, 20001);
    // The room's figure far above the sheet's need: the check before the export lets it go.
    const TRoomGuard room(1LL << 40);
    int failAt = -1;
    sheet.BeforeSheetRow = [&](int row) {
        if (row == failAt)
            throw std::bad_alloc();
    };
    struct Case {
        int kind;
        int failAt;
        const char* said;
    };
    const Case cases[] = {
        {0, 0, "Not enough memory to save the sheet of C1, C2 as text: its 20001 rows do not fit the memory left ("},
        {1, 10000, "Not enough memory to save the sheet of C1, C2 as CSV: its 20001 rows do not fit the memory left ("},
        {2, 20001, "Not enough memory to save the sheet of C1, C2 as HTML: its 20001 rows do not fit the memory left ("},
        {3, 19999, "Not enough memory to save the sheet of C1, C2 as RTF: its 20001 rows do not fit the memory left ("},
    };
    const auto fileBytes = [](const QString& name) {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const QString out = dir.filePath(QString("export%1").arg(c.kind));
        Write(dir, QString("export%1").arg(c.kind), "kept\n");
        failAt = c.failAt;
        std::string why;
        EXPECT_FALSE(sheet.Export(c.kind, out, &why));
        EXPECT_EQ(why.rfind(c.said, 0), 0u) << why;
        EXPECT_TRUE(QString::fromStdString(why).endsWith(" MB are free)")) << why;
        EXPECT_EQ(fileBytes(out), "kept\n");
    }
    // The sheet is whole: with memory again, the export writes over the kept file.
    EXPECT_EQ(sheet.RowCount, 20001);
    EXPECT_EQ(sheet.CellText(20000, 1), "1.5");
    failAt = -1;
    const QString out = dir.filePath("export0");
    std::string why;
    EXPECT_TRUE(sheet.Export(0, out, &why)) << why;
    EXPECT_GT(QFileInfo(out).size(), 200000);  // four cells a row, 20001 rows
    QStringList said;
    sheet.ShowError = [&](const QString& m) { said << m; };
    QApplication::clipboard()->setText("held");
    failAt = 15000;
    sheet.CopyToClipboard();
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0].startsWith(
        "Not enough memory to copy the sheet of C1, C2: its 20001 rows do not fit the memory left ("))
        << said[0].toStdString();
    EXPECT_EQ(QApplication::clipboard()->text(), "held");
}

// The same shortage met for real: in a process of its own with one malloc arena (so that no
// arena another thread left mapped can serve it), the address space may grow by a tenth of what
// the cheapest export needs (33 MB). Only a build without the sanitizers runs it: their allocator
// ends the process instead of failing the allocation.
TEST(AnalyserSpread, DISABLED_AnExportThatRunsOutOfAddressSpaceSaysMemoryInAFreshProcess)
{
    QTemporaryDir dir;
    TRecorderSheet recorder(dir, 100000);
    TfrmSpread& sheet = recorder.Sheet;
    ASSERT_EQ(sheet.RowCount, 100001);
    const char* const as[4] = {"text", "CSV", "HTML", "RTF"};
    for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(as[kind]);
        const QString out = dir.filePath(QString("export%1").arg(kind));
        std::string why;
        bool written = true;
        {
            const TRoomGuard room(1LL << 40);
            const vqxtest::TAddressGrowthLimit limit(33LL * 1024 * 1024 / 10);
            ASSERT_TRUE(limit.Set);
            written = sheet.Export(kind, out, &why);
        }
        EXPECT_FALSE(written);
        EXPECT_EQ(why.rfind(std::string("Not enough memory to save the sheet of C1, C2 as ") + as[kind] +
                                ": its 100001 rows do not fit the memory left (",
                            0),
                  0u)
            << why;
        EXPECT_FALSE(QFile::exists(out));
        EXPECT_EQ(sheet.CellText(100000, 1), "1.5");
    }
}

TEST(AnalyserSpread, AnExportThatRunsOutOfAddressSpaceSaysMemory)
{
#if defined(VQX_TEST_UNDER_SANITIZER)
    GTEST_SKIP() << "the sanitizers' allocator ends the process instead of failing the allocation; the "
                    "build without them runs this, the case above runs everywhere";
#else
    VQX_EXPECT_CASE_PASSES("AnalyserSpread.DISABLED_AnExportThatRunsOutOfAddressSpaceSaysMemoryInAFreshProcess",
                           {{"GLIBC_TUNABLES", "glibc.malloc.arena_max=1"}}, 120);
#endif
}

// Under an address-space limit every export format gives its file or its message, never an
// exception: with 8 MB beyond what is kept back each is refused with its figures and writes
// nothing; with 160 MB each writes its file. Run by the case below, so the limit is real.
TEST(AnalyserSpread, DISABLED_EveryExportUnderAnAddressSpaceLimit)
{
    QTemporaryDir dir;
    TRecorderSheet recorder(dir, 100000);
    TfrmSpread& sheet = recorder.Sheet;
    ASSERT_EQ(sheet.RowCount, 100001);
    const char* const as[4] = {"text", "CSV", "HTML", "RTF"};
    const char* const need[4] = {"33 MB", "33 MB", "46 MB", "63 MB"};  // 400004 cells at 86, 86, 120, 164
    for (int kind = 0; kind < 4; ++kind) {
        for (const long long room : {8LL << 20, 160LL << 20}) {
            const bool fits = room > (8LL << 20);
            SCOPED_TRACE(std::string(as[kind]) + (fits ? " with room" : " without room"));
            const QString out = dir.filePath(QString("limit%1_%2").arg(kind).arg(room));
            std::string why;
            bool written = false;
            {
                const vqxtest::TRecordRoomLimit limit(room);
                ASSERT_TRUE(limit.Set);
                written = sheet.Export(kind, out, &why);
            }
            if (fits) {
                EXPECT_TRUE(written) << why;
            } else {
                EXPECT_FALSE(written);
                EXPECT_EQ(why.rfind(std::string("The sheet of C1, C2 is too large to save as ") + as[kind] +
                                        ": its 100001 rows need " + need[kind] + " of memory, ",
                                    0),
                          0u)
                    << why;
            }
            EXPECT_EQ(QFile::exists(out), fits);
        }
    }
}

TEST(AnalyserSpread, EveryExportUnderAnAddressSpaceLimitGivesItsFileOrItsMessage)
{
    VQX_EXPECT_CASE_PASSES("AnalyserSpread.DISABLED_EveryExportUnderAnAddressSpaceLimit", {}, 120);
}

// Run in a process of its own by the case below: channels refused close to an address-space
// limit, then the sheet and the chart shown and painted twice with events between, then a small
// file shown and copied. The room beyond what every window keeps back is 16 MB; the pool threads
// the first paint starts must find their room in what is kept back.
TEST(AnalyserWindows, DISABLED_RefusedNearTheLimitThenPainted)
{
    QTemporaryDir dir;
    const std::string big = RecorderOf(dir, "big.zqd", 2, 600000);
    const std::string small = RecorderOf(dir, "small.zqd", 1, 50);
    std::unique_ptr<TZQ9DataFile> bigFile, smallFile;
    std::string error;
    ASSERT_TRUE(ReadRecorderFile(big, bigFile, error)) << error;
    ASSERT_TRUE(ReadRecorderFile(small, smallFile, error)) << error;
    const auto bigRows = RecorderRows(*bigFile), smallRows = RecorderRows(*smallFile);
    TfrmGraph g;
    TfrmSpread sheet;
    g.resize(800, 500);
    sheet.resize(800, 500);
    QStringList said;
    // Nothing painted yet: the pool threads start with the first paint, after the refusal.
    ASSERT_EQ(vqx::PooledThreadsRunning(), 0);
    ASSERT_TRUE(vqxtest::LimitRecordRoom(16LL << 20));
    // 600000 samples at 48 bytes (27.5 MB) for a chart; 600001 rows at 32 bytes (18.3 MB) for the
    // sheet.
    g.ShowError = sheet.ShowError = [&](const QString& m) { said << m; };
    g.AddChannels(Pointers(bigRows));
    sheet.AddChannels({bigRows[0].get()});
    ASSERT_EQ(said.size(), 2);
    EXPECT_TRUE(said[0].startsWith(QString::fromStdString(big + ": channel C1 is not charted: its 600000 samples need 28 MB")))
        << said[0].toStdString();
    EXPECT_TRUE(said[1].startsWith(QString::fromStdString(big + ": channel C1 is not listed: its 600000 records need 19 MB")))
        << said[1].toStdString();
    g.show();
    sheet.show();
    for (int paint = 0; paint < 2; ++paint) {
        // A smooth scaling, as a scaled paint does, hands its bands to the pool threads.
        EXPECT_FALSE(g.grab().toImage().scaled(640, 400, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).isNull());
        EXPECT_FALSE(g.grab().isNull());
        EXPECT_FALSE(sheet.grab().isNull());
        g.repaint();
        sheet.repaint();
        vqxtest::WaitFor([] { return false; }, 300);
    }
    said.clear();
    g.AddChannels(Pointers(smallRows));
    sheet.AddChannels(Pointers(smallRows));
    ASSERT_EQ(g.Rows.size(), 1u) << said.join('\n').toStdString();
    EXPECT_EQ(g.Rows[0]->Series->dataCount(), 50);
    EXPECT_EQ(sheet.RowCount, 51);
    sheet.CopyToClipboard();
    EXPECT_TRUE(said.isEmpty()) << said.join('\n').toStdString();
    EXPECT_FALSE(sheet.grab().isNull());
}

// The program never freezes on a refusal: the case above, in a fresh process under its limit,
// ends by itself and passes.
TEST(AnalyserWindows, ARefusalNearTheLimitLeavesRoomToPaint)
{
    VQX_EXPECT_CASE_PASSES("AnalyserWindows.DISABLED_RefusedNearTheLimitThenPainted", {}, 120);
}

// The graph's settings show the limits in the one value text and read typed limits as every
// dialog reads a number: "," or "." as the separator, blanks around it.
TEST(AnalyserGraph, TypedLimitsAreReadAsEveryDialogReadsThem)
{
    TfrmGraph g;
    std::vector<QString> shown;
    g.ShowError = [&](const QString& m) { shown.push_back(m); };
    g.YMax = 2.675;
    g.YMin = -2.675;
    EXPECT_EQ(g.SettingsValues().YMax, "2.68");
    EXPECT_EQ(g.SettingsValues().YMin, "-2.68");
    g.YMax = 1.005;
    EXPECT_EQ(g.SettingsValues().YMax, "1.01");

    struct TCase {
        const char *Max, *Min;
        double WantMax, WantMin;
    };
    const TCase read[] = {{"2,5", "-1,25", 2.5, -1.25}, {" 7.5 ", "-3", 7.5, -3}, {"+4", "0,0", 4, 0}};
    for (const TCase& c : read) {
        SCOPED_TRACE(c.Max);
        TGraphCfgValues v = g.SettingsValues();
        v.YMax = c.Max;
        v.YMin = c.Min;
        g.ApplySettings(v);
        EXPECT_EQ(g.YMax, c.WantMax);
        EXPECT_EQ(g.YMin, c.WantMin);
    }
    EXPECT_TRUE(shown.empty());
    // A text that is no number changes nothing and says which.
    TGraphCfgValues v = g.SettingsValues();
    v.YMax = "2.5.1";
    v.Hours = "3";
    g.ApplySettings(v);
    EXPECT_EQ(g.YMax, 4);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "'2.5.1' is not a valid floating point value");
    EXPECT_EQ(g.Span.Hours, 0);
    // The span fields fall back to their defaults when they hold no whole number.
    v = g.SettingsValues();
    v.Hours = "x";
    v.Minutes = "1.5";
    v.Seconds = "7";
    v.DigitalShare = "";
    g.ApplySettings(v);
    EXPECT_EQ(g.Span.Hours, 0);
    EXPECT_EQ(g.Span.Minutes, 1);
    EXPECT_EQ(g.Span.Seconds, 7);
    EXPECT_EQ(g.DigitalShare, 30);
}

TEST_F(TAnalyserFixture, GraphSpanPastMidnight)
{
    const TDateTime t0 = At(2026, 5, 4, 23, 59, 30);
    Write(dir, "night.ddf", UnitDataFile({Ramp("T", t0, 120, 10)}));
    auto w = Main({dir.filePath("night.ddf")});
    w->OpenCommandLineFile();
    TfrmGraph* g = w->NewGraph();
    g->AddChannels(ChannelRows(w->DAQList));
    EXPECT_NEAR(FromChartKey(g->Chart1->xAxis->range().upper), At(2026, 5, 5, 0, 0, 30), 1e-8);
    g->WheelStep(-120);  // span 1 min, time type 1: minutes stay 1
    EXPECT_EQ(g->Span.Minutes, 1);
    EXPECT_EQ(g->YMax, 49);

    // A rectangle drawn to the right zooms in; one drawn to the left returns to the window.
    w->show();
    g->parentWidget()->resize(700, 500);
    QCoreApplication::processEvents();
    g->Chart1->replot();
    const QCPRange before = g->Chart1->xAxis->range();
    const QRect plot = g->Chart1->axisRect()->rect();
    const QPoint from = plot.center() - QPoint(100, 40), to = plot.center() + QPoint(100, 40);
    QTest::mousePress(g->Chart1, Qt::LeftButton, {}, from);
    QTest::mouseMove(g->Chart1, to);
    QTest::mouseRelease(g->Chart1, Qt::LeftButton, {}, to);
    EXPECT_LT(g->Chart1->xAxis->range().size(), before.size() * 0.9);
    EXPECT_LT(g->Chart1->yAxis->range().upper, 49);
    QTest::mousePress(g->Chart1, Qt::LeftButton, {}, to);
    QTest::mouseMove(g->Chart1, from);
    QTest::mouseRelease(g->Chart1, Qt::LeftButton, {}, from);
    EXPECT_NEAR(g->Chart1->xAxis->range().lower, before.lower, 1e-3);
    EXPECT_NEAR(g->Chart1->xAxis->range().upper, before.upper, 1e-3);
    EXPECT_EQ(g->Chart1->yAxis->range().upper, 49);

    // "." typed anywhere in the window deletes the selected channels.
    g->vst->topLevelItem(0)->setSelected(true);
    QTest::keyClick(g->Edit1, '.');
    EXPECT_TRUE(g->Rows.empty());
}

// Whatever time format the operator types and however narrow the graph, the time labels stand
// apart and at least one stands on the plot.
TEST_F(TAnalyserFixture, GraphTimeLabelsStandApartWithAnyFormatAtAnyWidth)
{
    const TDateTime t0 = At(2026, 12, 31, 23, 59, 0);
    Write(dir, "labels.ddf", UnitDataFile({Ramp("T", t0, 120, 10)}));
    auto w = Main({dir.filePath("labels.ddf")});
    w->OpenCommandLineFile();
    TfrmGraph* g = w->NewGraph();
    g->AddChannels(ChannelRows(w->DAQList));
    w->show();
    for (const char* format : {"hh:nn:ss", "nn:ss.zzz", "yyyy-mm-dd hh:nn:ss.zzz"}) {
        SCOPED_TRACE(format);
        TGraphCfgValues v = g->SettingsValues();
        v.TimeFormat = format;
        g->ApplySettings(v);
        for (const int width : {250, 400, 700, 1000}) {
            SCOPED_TRACE(width);
            g->parentWidget()->resize(width, 500);
            QCoreApplication::processEvents();
            g->Chart1->replot(QCustomPlot::rpImmediateRefresh);
            const QCPAxis* time = g->Chart1->xAxis;
            const QRect plot = g->Chart1->axisRect()->rect();
            ExpectTimeLabelsStandApart(time, plot.left(), plot.right());
        }
    }
}

TEST_F(TAnalyserFixture, SpreadsheetCellsHintExportsAndClipboard)
{
    const TDateTime t0 = At(2026, 5, 4, 10, 0, 0);
    TChannelSpec ten = Ramp("Flow, main", t0, 9, 1);
    TChannelSpec three = Ramp("Level", t0, 2, 1);
    Write(dir, "cells.ddf", UnitDataFile({ten, three}));
    TRecorder r;
    r.Use(8, "C8", 6, 0, 1);
    r.AlarmType(8, 0, 1);
    r.AlarmType(8, 2, 3);
    r.Start(0);
    r.Interval(60);
    r.Add(0, 0x5u << 4, {-220000000.0f});  // channel 8 = second word, bits 4..7: alarms 1 and 3
    r.Add(0, 0x2u << 4, {12.4f});         // alarm 2 only
    Write(dir, "rec.zqd", r.Bytes());
    auto w = Main();
    w->resize(1100, 800);
    w->show();
    w->DropFiles({dir.filePath("cells.ddf"), dir.filePath("rec.zqd")});
    const auto rows = ChannelRows(w->DAQList);
    ASSERT_EQ(rows.size(), 3u);
    TfrmSpread* s = w->NewSpread();
    s->parentWidget()->resize(800, 420);
    // A file row in the selection is skipped.
    s->AddChannels({rows[0], w->DAQList->Rows[0].get(), rows[1], rows[2]});
    ASSERT_EQ(s->Channels.size(), 3u);
    EXPECT_EQ(s->RowCount, 11);
    EXPECT_EQ(s->vst->model()->rowCount(), 11);
    EXPECT_EQ(s->CellText(3, 3), "1.3");
    EXPECT_EQ(s->CellText(4, 2), "");
    EXPECT_EQ(s->CellText(10, 3), "");
    EXPECT_EQ(s->CellText(10, 1), "5.9");
    EXPECT_EQ(s->CellText(0, 0), "MODEL-X/5        ");
    EXPECT_EQ(s->CellText(1, 0), "10:00:00.000");
    s->cbxType->setCurrentIndex(2);
    EXPECT_EQ(s->CellText(2, 0), "10.00.01");
    s->cbxType->setCurrentIndex(5);
    EXPECT_EQ(s->HeaderText(1), "Flow, main        ");
    EXPECT_EQ(s->CellText(1, 5), "LLLL");
    EXPECT_EQ(s->CellText(2, 5), "12.4");
    EXPECT_EQ(s->CellText(0, 5), "℃");
    EXPECT_EQ(s->CellText(2, 4), "00:01:00.000");

    // Alarm hints: two lines without the last line feed, one line with it.
    EXPECT_EQ(AlarmHintText(*rows[2]->Recorder, 0), "AL1:PV.Hi\nAL3:DV.Hi");
    EXPECT_EQ(AlarmHintText(*rows[2]->Recorder, 1), "AL2:Off\n");
    QCoreApplication::processEvents();
    Shot(s, "analyser_spread.png");
    // Narrow, so the sheet scrolls sideways.
    s->parentWidget()->resize(380, 420);
    QCoreApplication::processEvents();
    const int rowY = s->vst->rowViewportPosition(1) + 3;
    int column5 = 0;  // the widths of the five columns before it
    for (int c = 0; c < 5; ++c)
        column5 += s->vst->columnWidth(c);
    s->vst->horizontalScrollBar()->setValue(0);
    EXPECT_EQ(s->HintAt(column5 + 10, rowY), "AL1:PV.Hi\nAL3:DV.Hi");
    s->vst->horizontalScrollBar()->setValue(s->vst->horizontalScrollBar()->maximum());
    const int offset = s->vst->horizontalScrollBar()->value();
    ASSERT_GT(offset, 0);
    EXPECT_EQ(s->HintAt(column5 + 10 - offset, rowY), "AL1:PV.Hi\nAL3:DV.Hi");
    s->vst->horizontalScrollBar()->setValue(0);
    QCoreApplication::processEvents();

    // A click on the cell shows the hint in a window of its own; a key press removes it.
    const int x = s->vst->columnViewportPosition(5) + 10;
    QTest::mouseClick(s->vst->viewport(), Qt::LeftButton, {}, QPoint(x, rowY));
    EXPECT_EQ(s->LastHint, "AL1:PV.Hi\nAL3:DV.Hi");
    auto* hint = s->vst->findChild<QLabel*>("AlarmHint");
    ASSERT_TRUE(hint);
    EXPECT_TRUE(hint->isVisible());
    QTest::keyClick(s->vst, Qt::Key_Down);
    EXPECT_TRUE(s->LastHint.isEmpty());
    EXPECT_FALSE(hint->isVisible());

    const QString txt = dir.filePath("out.txt"), csv = dir.filePath("out.csv");
    ASSERT_TRUE(s->Export(0, txt));
    ASSERT_TRUE(s->Export(1, csv));
    QFile t(txt), c(csv);
    t.open(QIODevice::ReadOnly);
    c.open(QIODevice::ReadOnly);
    const QByteArray tb = t.readAll(), cb = c.readAll();
    EXPECT_TRUE(tb.startsWith("cells.ddf\tFlow, main        \tcells.ddf\tLevel        \trec.zqd\tC8        \r\n"))
        << tb.left(120).toStdString();
    EXPECT_TRUE(cb.startsWith("cells.ddf,\"Flow, main        \",cells.ddf,Level        ,rec.zqd,C8        \r\n"))
        << cb.left(120).toStdString();
    EXPECT_EQ(tb.count("\r\n"), 12);
    EXPECT_TRUE(cb.contains("\r\n10:00:03.000,2.0,,,,\r\n")) << cb.toStdString();
    EXPECT_FALSE(s->Export(0, dir.filePath("no/such/folder/x.txt")));
    // An export onto a disk that fills on the way keeps the file that was there.
    bool exported = true;
    {
        const fixture::TFileSizeLimit full(16);
        exported = s->Export(1, txt);
    }
    EXPECT_FALSE(exported);
    QFile kept(txt);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), tb);
    EXPECT_EQ(QDir(dir.path()).entryList({"out.txt*"}, QDir::Files | QDir::Hidden), QStringList{"out.txt"});

    s->vst->setFocus();
    QTest::keyClick(s->vst, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toUtf8(), tb);

    // Deleting the value column of channel 0 moves channel 1 to columns 0 and 1.
    s->DeleteChannel(1);
    ASSERT_EQ(s->Channels.size(), 2u);
    EXPECT_EQ(s->HeaderText(1), "Level        ");
    s->ClearAll();
    EXPECT_EQ(s->vst->model()->rowCount(), 0);
}

// Columns are 100 wide, or as wide as their heading: a file name with its date and a numbered
// tag are read whole.
TEST_F(TAnalyserFixture, SpreadsheetHeadingsAreNotCut)
{
    const TDateTime t0 = At(2026, 12, 13, 8, 30, 0);
    Write(dir, "20261213_0830.ddf", UnitDataFile({Ramp("1_Long counter", t0, 2, 1), Ramp("Lv", t0, 2, 1)}));
    auto w = Main();
    w->resize(1100, 800);
    w->show();
    w->DropFiles({dir.filePath("20261213_0830.ddf")});
    TfrmSpread* s = w->NewSpread();
    s->AddChannels(ChannelRows(w->DAQList));
    ASSERT_EQ(s->Channels.size(), 2u);
    QHeaderView* header = s->vst->horizontalHeader();
    const QFontMetrics metrics(header->font());
    const int margins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const char* const headings[] = {"20261213_0830.ddf", "1_Long counter        ", "20261213_0830.ddf", "Lv        "};
    for (int c = 0; c < 4; ++c) {
        const QString text = s->vst->model()->headerData(c, Qt::Horizontal).toString();
        EXPECT_EQ(text.toStdString(), headings[c]);
        EXPECT_GE(s->vst->columnWidth(c), metrics.horizontalAdvance(text) + margins) << headings[c];
    }
    EXPECT_EQ(s->vst->columnWidth(3), 100) << "a short heading keeps the usual width";
    QCoreApplication::processEvents();
    Shot(s, "analyser_spread_headings.png");
}

// The channel list's captions and the data grid's time types are whole in either language.
TEST_F(TAnalyserFixture, ChannelListCaptionsAndTimeTypesAreWholeInBothLanguages)
{
    for (const char* language : {"English", "Korean"}) {
        SCOPED_TRACE(language);
        Config(language);
        auto w = Main();
        w->resize(1100, 800);
        w->show();
        TfrmSpread* s = w->NewSpread();
        s->parentWidget()->resize(300, 200);  // the operator makes the grid window narrow
        QCoreApplication::processEvents();
        QTreeWidget* list = w->DAQList->vst;
        const QFontMetrics listMetrics(list->header()->font());
        for (int c = 0; c < list->columnCount(); ++c) {
            const QString caption = list->headerItem()->text(c);
            EXPECT_GT(list->columnWidth(c), listMetrics.horizontalAdvance(caption)) << caption.toStdString();
        }
        const QFontMetrics boxMetrics(s->cbxType->font());
        ASSERT_EQ(s->cbxType->count(), 6);
        EXPECT_GE(s->cbxType->width(), s->cbxType->sizeHint().width());
        for (int k = 0; k < s->cbxType->count(); ++k)
            EXPECT_GT(s->cbxType->width(), boxMetrics.horizontalAdvance(s->cbxType->itemText(k)))
                << s->cbxType->itemText(k).toStdString();
        Shot(w.get(), QString("analyser_texts_%1.png").arg(language));

        // Grid windows tiled in a small main window get less than their layout's least width: each
        // box still keeps its longest entry.
        for (int k = 0; k < 3; ++k)
            w->NewSpread();
        w->resize(900, 600);
        QCoreApplication::processEvents();
        w->LMDScrollBox1->tileSubWindows();
        QCoreApplication::processEvents();
        for (TfrmSpread* grid : w->findChildren<TfrmSpread*>())
            EXPECT_GE(grid->cbxType->width(), grid->cbxType->sizeHint().width());
    }
}

// The Open window starts in the program's data folder, where the logs are saved.
TEST_F(TAnalyserFixture, OpenStartsInTheDataFolder)
{
    QDir(dir.path()).mkpath("Data");
    auto w = Main();
    EXPECT_EQ(w->OpenDialog1->directory().absolutePath(), dir.path() + "/Data");
}

// Every number field of the graph's settings reads a typed text as the line graph's dialog does
// (the SDK's typed readers): blanks around a number are allowed, anything else takes the
// field's default (a limit is refused with a message).
TEST(AnalyserGraph, TypedTextsThroughEveryNumberField)
{
    struct TCase {
        const char* Text;
        int Hours, Minutes, Seconds, Share;
        const char* YMax;  // the limit read, or the message when refused
    };
    const TCase cases[] = {
        {" 5", 5, 5, 5, 5, "5"},
        {"5 ", 5, 5, 5, 5, "5"},
        {"2,5", 0, 1, 0, 30, "2.5"},
        {"1e3", 0, 1, 0, 30, "1000"},
        {"", 0, 1, 0, 30, "'' is not a valid floating point value"},
        {"-0", 0, 0, 0, 0, "0"},
        {"99999999999", 0, 1, 0, 30, "99999999999"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.Text + "\"");
        TfrmGraph g;
        std::vector<QString> shown;
        g.ShowError = [&](const QString& m) { shown.push_back(m); };
        g.YMax = 50;
        TGraphCfgValues v = g.SettingsValues();
        v.Hours = v.Minutes = v.Seconds = v.DigitalShare = c.Text;
        g.ApplySettings(v);
        EXPECT_EQ(std::vector<int>({g.Span.Hours, g.Span.Minutes, g.Span.Seconds, g.DigitalShare}),
                  std::vector<int>({c.Hours, c.Minutes, c.Seconds, c.Share}));
        v = g.SettingsValues();
        v.YMax = c.Text;
        g.ApplySettings(v);
        const QString limit = shown.empty() ? QString::number(g.YMax, 'g', 12) : shown[0];
        EXPECT_EQ(limit.toStdString(), c.YMax);
    }
}
