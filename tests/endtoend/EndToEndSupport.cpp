/*
 * Builds a throwaway program folder, starts the slave process, and reads back what the program
 * under test shows, writes and maps. The fixture starts the slave first, since its port goes into
 * the copied project, then makes the folder, and only then the main window. The readers of the
 * panel, trees, grid and graph take a fresh snapshot at each call, so they can be polled inside
 * WaitFor. The data-file reader works from fixed byte offsets instead of the program's own loader.
 * The shared-memory helpers compare names only and open no map.
 */
#include "EndToEndSupport.h"

#include "ClsValueList.h"
#include "FormDAQList.h"
#include "IOList.h"
#include "ProcessInfo.h"

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTreeWidget>
#include <qcustomplot.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace endtoend {

using vqxtest::ProcFile;

// Tests index by this order: a log's channels and TDemoMaps' slots follow it. No tag is the ending
// of another, which the EndsWith matching of map names relies on.
const char* const kDemoTags[10] = {"1_Counter",  "1_Constant",  "1_Long counter",  "1_Long constant",  "1_Pulse",
                                   "2_Counter",  "2_Constant",  "2_Long counter",  "2_Long constant",  "2_Pulse"};

const char* const kCompany = "Test Works";
const char* const kWorker = "Operator 7";
const char* const kDescription = "Demo road check";

// The folder must be complete before SetProgramFolder names it, and a window made afterwards must
// be gone before this object is. A masterTimeoutMs of 0 leaves the project's own time-out.
TDemoFolder::TDemoFolder(int port, int masterTimeoutMs)
{
    // Root ends in a slash, so callers append names to it directly, as in Root + "Demo/demo.dqp".
    Root = Dir.path() + "/";
    // Links keep the build's own files in use without copying them. This overload of
    // create_symlink throws when a link cannot be made.
    for (const char* sub : {"Plugin", "Device", "lang"})
        std::filesystem::create_symlink(std::string(VQX_BIN_DIR "/") + sub, (Root + sub).toStdString());
    // Data is a real folder, not a link, so logs written there vanish with the temporary folder.
    QDir(Root).mkpath("Data");
    QDir(Root).mkpath("Demo");
    QFile in(QStringLiteral(VQX_SOURCE_DIR "/samples/Demo/demo.dqp"));
    in.open(QIODevice::ReadOnly);
    QByteArray xml = in.readAll();
    Replace(xml, "<Port>15020</Port>", "<Port>" + QByteArray::number(port) + "</Port>");
    Replace(xml, "<Company></Company>", QByteArray("<Company>") + kCompany + "</Company>");
    Replace(xml, "<Worker></Worker>", QByteArray("<Worker>") + kWorker + "</Worker>");
    // The project's own description comes first; the points' ones stay empty.
    Replace(xml, "<Description></Description>", QByteArray("<Description>") + kDescription + "</Description>");
    if (masterTimeoutMs)
        Replace(xml, "<Timeout>1000</Timeout>", "<Timeout>" + QByteArray::number(masterTimeoutMs) + "</Timeout>");
    ProjectPath = Root + "Demo/demo.dqp";
    QFile out(ProjectPath);
    out.open(QIODevice::WriteOnly);
    out.write(xml);
    // Closing writes out the buffered text before anyone opens the project by its path.
    out.close();
    vqx::SetProgramFolder(Root.toStdString());
}

// The body runs before the members are destroyed, so the program folder is unset while Dir still
// exists.
TDemoFolder::~TDemoFolder() { vqx::SetProgramFolder({}); }

// Replaces the first occurrence; a missing one means the demo changed under the test.
void TDemoFolder::Replace(QByteArray& xml, const QByteArray& from, const QByteArray& to)
{
    const qsizetype at = xml.indexOf(from);
    // One miss keeps Edited false through later replacements that succeed, so a caller can check
    // it once after the last one.
    Edited = Edited && at >= 0;
    if (at >= 0)
        xml.replace(at, from.size(), to);
}

// Without a port the option is left out, and the port is learnt from the slave's first line. Port
// is set only on success.
bool TSlave::Start(int port)
{
    std::vector<std::string> argv = {VQX_TCP_SLAVE, "listen", "--demo"};
    if (port) {
        argv.push_back("--port");
        argv.push_back(std::to_string(port));
    }
    if (!Child.Start(argv))
        return false;
    // A sanitized start on a loaded machine was seen to take longer than 30 s.
    const std::string line = Child.ReadLine(60000);
    // A search from position 0 backwards tests the start of the line only. "PORT 15020" passes,
    // and the text from index 5 gives 15020.
    if (line.rfind("PORT ", 0) != 0)
        return false;
    Port = std::stoi(line.substr(5));
    return true;
}

// A file that cannot be opened gives the same empty result as an empty one.
QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Line i is row i of the panel, so a RowCount() taken before an action serves as the "from" of a
// later search for new lines.
std::vector<std::string> Messages(TfrmMain* w)
{
    std::vector<std::string> lines;
    for (int i = 0; i < w->Messages->RowCount(); ++i)
        lines.push_back(w->Messages->Row(i)->text(3).toStdString());
    return lines;
}

// The whole line must equal text. A "from" at or past the end finds nothing and gives -1.
int IndexOf(const std::vector<std::string>& lines, const std::string& text, int from)
{
    for (int i = from; i < static_cast<int>(lines.size()); ++i)
        if (lines[i] == text)
            return i;
    return -1;
}

bool HasMessage(TfrmMain* w, const std::string& text, int from) { return IndexOf(Messages(w), text, from) >= 0; }

QAction* Act(TfrmMain* w, const char* name) { return w->findChild<QAction*>(name); }


namespace {

// Copies the bytes because the offsets need not be aligned: the second block of a file without
// samples starts at 3905. The caller checks the bounds first.
template <class T>
T NumberAt(const QByteArray& b, qsizetype at)
{
    T v;
    std::memcpy(&v, b.constData() + at, sizeof v);
    return v;
}

// The text ends at its first zero byte or at width, so a field filled to its last byte does not
// run into the next.
std::string TextAt(const QByteArray& b, qsizetype at, size_t width)
{
    const char* p = b.constData() + at;
    return std::string(p, strnlen(p, width));
}

}  // namespace

// Channels are appended without clearing the vector. On failure the header and the channels read
// so far may already be filled in, and why names the cause.
bool ReadDataFile(const QString& path, TFileHeader& header, std::vector<TChannel>& channels, std::string& why)
{
    constexpr qsizetype kHeader = 1300, kBlock = 2605, kSample = 31;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        why = "cannot open";
        return false;
    }
    const QByteArray bytes = f.readAll();
    if (bytes.size() < kHeader) {
        why = "shorter than its header";
        return false;
    }
    header.Version = NumberAt<double>(bytes, 0);
    header.CreateTime = NumberAt<double>(bytes, 8);
    header.ProjectName = TextAt(bytes, 16, 256);
    header.Company = TextAt(bytes, 272, 256);
    header.Worker = TextAt(bytes, 528, 256);
    header.Description = TextAt(bytes, 784, 256);
    qsizetype at = kHeader;
    // Succeeds only when the last sample ends exactly at the end of the file. A file of just 1300
    // bytes is valid and has no channels.
    while (at < bytes.size()) {
        if (bytes.size() - at < kBlock) {
            why = "a channel block is cut";
            return false;
        }
        TChannel c;
        c.TypeId = NumberAt<int32_t>(bytes, at);
        c.UnitAddress = NumberAt<int32_t>(bytes, at + 4);
        c.DeviceModel = TextAt(bytes, at + 8, 256);
        c.Source = TextAt(bytes, at + 264, 256);
        c.Tag = TextAt(bytes, at + 520, 256);
        c.Unit = TextAt(bytes, at + 776, 256);
        c.SignalKind = NumberAt<int32_t>(bytes, at + 1544);
        c.VarType = NumberAt<int32_t>(bytes, at + 1548);
        // Through an unsigned byte, a count above 127 does not turn negative.
        c.ListCount = static_cast<uint8_t>(bytes[at + 1556]);
        c.ListName0 = TextAt(bytes, at + 1573, 64);
        c.ListName1 = TextAt(bytes, at + 1573 + 64, 64);
        // The sample count is the block's last four bytes, 2601 to 2604, so the samples start
        // right after the block.
        const int count = NumberAt<int32_t>(bytes, at + 2601);
        at += kBlock;
        // A negative count is refused before it is used. A count of 3 needs 93 bytes still to
        // come.
        if (count < 0 || bytes.size() - at < count * kSample) {
            why = "the samples of " + c.Tag + " are cut";
            return false;
        }
        // Each sample has its time at 0, its value at 8, its decimals at 16 and its valid flag at
        // 30; the bytes between 20 and 29 are passed over.
        for (int i = 0; i < count; ++i, at += kSample)
            c.Samples.push_back({NumberAt<double>(bytes, at), NumberAt<double>(bytes, at + 8),
                                 NumberAt<int32_t>(bytes, at + 16), static_cast<uint8_t>(bytes[at + 30])});
        channels.push_back(std::move(c));
    }
    return true;
}

// Every CSV line split at commas (the demo's texts hold none).
std::vector<QStringList> ReadCsv(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly | QIODevice::Text);
    std::vector<QStringList> rows;
    // An unopened file counts as at its end, so it gives no rows. Trimming takes off the line
    // break, while a trailing comma still yields an empty last field.
    while (!f.atEnd())
        rows.push_back(QString::fromUtf8(f.readLine()).trimmed().split(','));
    return rows;
}

std::vector<std::string> DAQListTags(TfrmMain* w)
{
    std::vector<std::string> tags;
    for (TIONodeData* g : w->DAQList->Groups())
        for (TIONodeData* t : w->DAQList->Tags(g))
            tags.push_back(t->IOPoint->TagName);
    return tags;
}

// "name|address" (column 1) or "name|status" (column 2) of every row of the device tree, in order.
std::vector<std::string> DeviceTreeTexts(TfrmMain* w, int column)
{
    std::vector<std::string> texts;
    auto* tree = w->MySystem->findChild<QTreeWidget*>("vst");
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        texts.push_back(((*it)->text(0) + "|" + (*it)->text(column)).toStdString());
    return texts;
}

QCustomPlot* Graph(TfrmMain* w) { return w->findChild<QCustomPlot*>(); }

// Graphs with other names are ignored. The result is sorted, so it does not depend on drawing
// order and differs from kDemoTags: "1_Constant" comes before "1_Counter".
std::vector<std::string> GraphTags(TfrmMain* w)
{
    std::vector<std::string> names;
    if (QCustomPlot* plot = Graph(w))
        for (int i = 0; i < plot->graphCount(); ++i)
            for (const char* tag : kDemoTags)
                if (plot->graph(i)->name() == QString::fromUtf8(tag))
                    names.push_back(tag);
    std::sort(names.begin(), names.end());
    return names;
}

int GraphSamples(TfrmMain* w)
{
    int n = 0;
    if (QCustomPlot* plot = Graph(w))
        for (int i = 0; i < plot->graphCount(); ++i)
            n += plot->graph(i)->data()->size();
    return n;
}

bool EndsWith(const std::string& s, const std::string& end)
{
    // The size test comes first because the subtraction would wrap around for a string shorter
    // than its ending.
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Whether a shared-memory object is a sample map of a demo tag or the map's mutex.
bool IsDemoMapObject(const std::string& name)
{
    if (name.find("DAQMM_") == std::string::npos)
        return false;
    for (const char* tag : kDemoTags)
        if (EndsWith(name, tag) || EndsWith(name, std::string(tag) + "_SMMutex"))
            return true;
    return false;
}

// The sample-map objects ("DAQMM_") in the system's shared-memory folder.
std::set<std::string> SharedMapObjects()
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm")) {
        const std::string name = e.path().filename().string();
        if (name.find("DAQMM_") != std::string::npos)
            names.insert(name);
    }
    return names;
}

// The sample-map objects a process has mapped, unlinked ones included.
std::set<std::string> MappedMapObjects(const std::string& mapsFile)
{
    std::set<std::string> names;
    std::istringstream maps(ProcFile(mapsFile));
    for (std::string line; std::getline(maps, line);) {
        // One object may be mapped in several pieces, each with a line of its own; the set keeps
        // its name once.
        const size_t at = line.find("/dev/shm/");
        if (at == std::string::npos || line.find("DAQMM_", at) == std::string::npos)
            continue;
        // "/dev/shm/" is 9 characters long, and the " (deleted)" that the system adds for an
        // unlinked object is 10.
        std::string name = line.substr(at + 9);
        if (EndsWith(name, " (deleted)"))
            name.resize(name.size() - 10);
        names.insert(name);
    }
    return names;
}

// The sample-map objects mapped by any process on this machine: another copy of the demo running
// meanwhile has maps of the same tags, live while it runs.
std::set<std::string> MappedAnywhere()
{
    std::set<std::string> names;
    // Processes come and go while /proc is read: an error ends the walk, never throws.
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string pid = it->path().filename().string();
        // Only folders named by digits alone are processes, so "self" is passed over.
        if (pid.find_first_not_of("0123456789") == std::string::npos)
            names.merge(MappedMapObjects("/proc/" + pid + "/maps"));
    }
    return names;
}

void SaveShot(QWidget* w, const char* name)
{
    QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
    w->grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/") + name);
}

std::vector<std::string> GridRows(TfrmMain* w)
{
    std::vector<std::string> rows;
    TClsValueList* grid = w->Prop->ValueList();
    for (int i = 0; i < grid->GetCount(); ++i) {
        const TPropValue* r = grid->GetItem(i);
        rows.push_back((r->Kind == pkCategory ? "# " : "") + std::string(r->Name));
    }
    return rows;
}

// Gives the first match in the tree's order, or null when no row has that text.
QTreeWidgetItem* TreeItem(TfrmMain* w, const QString& text)
{
    auto* tree = w->MySystem->findChild<QTreeWidget*>("vst");
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0) == text)
            return *it;
    return nullptr;
}

// The device plug-in's node menu of that name ("UnitMenu", "DeviceMenu").
QMenu* NodeMenu(const char* name)
{
    // A menu is a window of its own, so it is looked for among the application's top-level
    // widgets.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String(name))
            return qobject_cast<QMenu*>(top);
    return nullptr;
}
QMenu* UnitMenu() { return NodeMenu("UnitMenu"); }

// Opens the unit menu (its commands follow the unit's state as it opens) and starts Read All of
// the unit on show.
void StartReadAll()
{
    // A failed ASSERT leaves only this function, so a caller must check for a fatal failure before
    // waiting on the read.
    QMenu* menu = UnitMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_GE(menu->actions().size(), 8);
    // Sending the signal by hand lets the commands update their state without showing the menu,
    // which would otherwise have to be closed again.
    emit menu->aboutToShow();
    ASSERT_TRUE(menu->actions()[7]->isEnabled()) << menu->actions()[7]->text().toStdString();
    // Triggering a disabled action does nothing, hence the check before it. The call does not wait
    // for the read to finish.
    menu->actions()[7]->trigger();
}
// The device plug-in's Read All progress bar.
QWidget* ReadAllProgress()
{
    // Stays null when no such bar exists; with several, the last one listed is returned.
    QWidget* progress = nullptr;
    for (QWidget* x : QApplication::allWidgets())
        if (x->objectName() == QStringLiteral("ReadAllProgress"))
            progress = x;
    return progress;
}

// A unit's rows stay in their groups through connect, Read All, disconnect, a second connect, a

}  // namespace endtoend
