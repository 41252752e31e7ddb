// Soak run of the main program's whole road: the demo project (TCP/IP port, Modbus master, demo
// meter units, their sample maps, the line graph screen) opened in the main window offscreen,
// connected and running against the demo slave. The heap in use is sampled at the start, after a
// warm-up, over a stretch without logging and a stretch with logging (buffer mode), after Log
// stop and after Disconnect.
//   soak_heap [--minutes=M] [--points=N] [--rate=R] [--warmup=S] [--every=E] [--profile=P]
//   N points (5 per unit, at most 160) at R samples per second each; M minutes in all (10 unless
//   told). The warm-up is 300 s unless told (at most half the run): the line graph's time axes
//   keep their last 16 tick labels each as pixmaps, and those fill only once the graph scrolls,
//   over its first four minutes or so. Every E seconds (60 unless told, 0 for never) a line shows
//   the heap, so a cache that fills up to its cap is told from a leak. In a sanitizer build
//   --profile prints the allocation sites of the top P percent of the live heap before Log stop.
// The program folder is a temporary one (the build's plug-ins, languages and devices linked into
// it), so the project, config.ini, the layout and the data files never land in the build tree.
// A log's first sample of each channel takes a whole block of memory at once: that step is shown
// apart, and the bytes per logged sample count only the growth after it.
#include "Application.h"
#include "BenchSupport.h"
#include "FormMain.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator keeps the heap: its own counts (the runtime has them, GCC ships no
// header for the first).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
extern "C" void __sanitizer_print_memory_profile(size_t top_percent, size_t max_number_of_contexts);
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

const char* const kOptions[] = {"--minutes", "--points", "--rate", "--warmup", "--every", "--profile"};

const char* const kUsage =
    "usage: soak_heap [--minutes=M] [--points=N] [--rate=R] [--warmup=S] [--every=E] [--profile=P]\n"
    "  --minutes=M  length of the whole run in minutes (10)\n"
    "  --points=N   IO points polled, 5 per unit, 5 to 160 (10)\n"
    "  --rate=R     samples per second of each point (1)\n"
    "  --warmup=S   seconds before the first heap figure (300, at most half the run)\n"
    "  --every=E    a heap line every E seconds, 0 for none (60)\n"
    "  --profile=P  sanitizer builds: allocation sites of the top P percent of the heap before Log stop\n";

// Every argument is one of the options with a value; anything else (--help too) is answered with
// the usage.
bool ArgsKnown(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        bool known = false;
        for (const char* o : kOptions)
            known = known || (eq && std::strncmp(argv[i], o, size_t(eq - argv[i])) == 0 &&
                              std::strlen(o) == size_t(eq - argv[i]) && eq[1]);
        if (!known)
            return false;
    }
    return true;
}

// A program folder of its own: the build's folders and libraries linked in, everything the run
// writes (config.ini, default.xml, temp.ddf, Data) kept here.
bool MakeProgramFolder(const QString& bin, const QString& to)
{
    const QStringList written = {"config.ini", "default.xml", "temp.ddf", "Projects.xml", "Data"};
    for (const QFileInfo& e : QDir(bin).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot))
        if (!written.contains(e.fileName()) && !QFile::link(e.absoluteFilePath(), to + "/" + e.fileName()))
            return false;
    return QDir(to).mkpath("Data");
}

double Arg(int argc, char** argv, const char* name, double fallback)
{
    const size_t n = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=')
            return std::atof(argv[i] + n + 1);
    return fallback;
}

// Bytes handed out by the allocator and not freed yet.
double HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<double>(__sanitizer_get_current_allocated_bytes());
#else
    // glibc counts its main arena only, and chunks parked in its thread caches as in use: workers'
    // allocations show late or not at all. The sanitizer's count is exact.
    const struct mallinfo2 mi = mallinfo2();
    return static_cast<double>(mi.uordblks + mi.hblkhd);
#endif
}

// The demo project with its one unit element repeated for units 1 to units, each polled every
// interval ms, its port set to port, and run mode 2 (connect and run when opened).
QString Project(const QString& demo, int port, int units, int interval)
{
    QString text = demo;
    text.replace("<Port>15020</Port>", QString("<Port>%1</Port>").arg(port));
    text.replace("<RunMode>0</RunMode>", "<RunMode>2</RunMode>");
    const int first = text.indexOf("<Unit Address=\"1\"");
    const int end = text.indexOf("</Device>", first);
    if (first < 0 || end < 0)
        return {};
    // IO elements have a <Unit> of their own: unit 1's element ends where unit 2's begins.
    const int second = text.indexOf("<Unit Address=\"2\"", first);
    if (second < 0)
        return {};
    QString unit = text.mid(first, second - first);
    unit.replace("Interval=\"1000\"", QString("Interval=\"%1\"").arg(interval));
    QString all;
    for (int u = 1; u <= units; ++u) {
        QString one = unit;
        one.replace("Address=\"1\"", QString("Address=\"%1\"").arg(u));
        one.replace("<TagName>1_", QString("<TagName>%1_").arg(u));
        all += one;
    }
    return text.left(first) + all + text.mid(end);
}

struct TStep {
    double atSeconds;
    std::function<void()> run;
};

}  // namespace

int main(int argc, char** argv)
{
    if (!ArgsKnown(argc, argv)) {
        const bool help = argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"));
        std::fputs(kUsage, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    const double minutes = Arg(argc, argv, "--minutes", 10);
    const int points = std::max(5, std::min(160, static_cast<int>(Arg(argc, argv, "--points", 10))));
    const double rate = Arg(argc, argv, "--rate", 1);
    const double warmup = Arg(argc, argv, "--warmup", std::min(300.0, minutes * 30));
    const int profile = static_cast<int>(Arg(argc, argv, "--profile", 0));
    const double every = Arg(argc, argv, "--every", 60);
    const int units = (points + 4) / 5;
    const int interval = std::max(1, static_cast<int>(std::lround(1000.0 / rate)));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir folder;
    if (!folder.isValid() || !MakeProgramFolder(VQX_BIN_DIR, folder.path())) {
        std::fprintf(stderr, "soak_heap: no temporary program folder\n");
        return 1;
    }
    qputenv("VQX_PROGRAM_FOLDER", folder.path().toUtf8());
    // The documents folder too, should a log look for it.
    qputenv("HOME", folder.path().toUtf8());

    bench::TPeer slave;
    if (!slave.Start({VQX_DEMO_SLAVE, "listen", "--demo"}))
        return 1;
    const int port = std::atoi(slave.WaitLine("PORT ").c_str());
    QFile demoFile(VQX_SOURCE_DIR "/samples/Demo/demo.dqp");
    if (port <= 0 || !demoFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "soak_heap: no demo slave or no demo project\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString path = dir.path() + "/soak.dqp";
    {
        const QString text = Project(QString::fromUtf8(demoFile.readAll()), port, units, interval);
        QFile out(path);
        if (text.isEmpty() || !out.open(QIODevice::WriteOnly) || out.write(text.toUtf8()) <= 0) {
            std::fprintf(stderr, "soak_heap: the project could not be written\n");
            return 1;
        }
    }

    vqx::app::TVqxApplication app(argc, argv);
    QApplication::setApplicationName("Veltrisan");
    const double heapStart = HeapInUse();
    vqx::app::TfrmMain main(QStringList{path});
    main.show();
    auto act = [&](const char* name) { return main.findChild<QAction*>(name); };

    const double total = minutes * 60;
    const double stretch = std::max(1.0, (total - warmup - 10) / 2);
    double heapWarm = 0, heapNoLogEnd = 0, heapLogFirst = 0, heapLogEnd = 0, heapLogStop = 0, heapDisconnected = 0;
    double logStarted = 0, logFirst = 0, logSeconds = 0;
    // By then every channel has its first sample, and with it its first block.
    const double firstBlocks = std::min(stretch / 2, std::max(3.0, 3 / rate));
    bool runningAtWarmup = false, loggedAtEnd = false;
    QElapsedTimer clock;
    clock.start();
    const std::vector<TStep> steps = {
        {warmup,
         [&] {
             heapWarm = HeapInUse();
             QAction* run = act("actDAQRun");
             runningAtWarmup = run && run->isChecked();
         }},
        {warmup + stretch,
         [&] {
             heapNoLogEnd = HeapInUse();
             logStarted = clock.elapsed() / 1000.0;
             if (QAction* log = act("actDAQLog"); log && log->isEnabled() && !log->isChecked())
                 log->trigger();
         }},
        {warmup + stretch + firstBlocks,
         [&] {
             heapLogFirst = HeapInUse();
             logFirst = clock.elapsed() / 1000.0;
         }},
        {warmup + 2 * stretch,
         [&] {
             heapLogEnd = HeapInUse();
             logSeconds = clock.elapsed() / 1000.0 - logStarted;
#if defined(__SANITIZE_ADDRESS__)
             if (profile > 0)
                 __sanitizer_print_memory_profile(static_cast<size_t>(profile), 12);
#else
             (void)profile;
#endif
             if (QAction* log = act("actDAQLog"); log && log->isChecked()) {
                 loggedAtEnd = true;
                 log->trigger();
             }
         }},
        {warmup + 2 * stretch + 5,
         [&] {
             heapLogStop = HeapInUse();
             if (QAction* run = act("actDAQRun"); run && run->isChecked())
                 run->trigger();
             if (QAction* connect = act("actConnect"); connect && connect->isChecked())
                 connect->trigger();
         }},
        {warmup + 2 * stretch + 10, [&] { heapDisconnected = HeapInUse(); }},
    };
    size_t next = 0;
    double nextSample = every;
    const char* const phases[] = {"warm-up", "no log", "log", "log", "log stop", "disconnect", "end"};
    QTimer tick;
    tick.setInterval(250);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double now = clock.elapsed() / 1000.0;
        if (every > 0 && now >= nextSample) {
            std::printf("  %6.0f s  %-10s heap %.0f kB\n", now, phases[std::min<size_t>(next, 6)], HeapInUse() / 1024);
            std::fflush(stdout);
            nextSample += every;
        }
        while (next < steps.size() && now >= steps[next].atSeconds)
            steps[next++].run();
        if (next == steps.size())
            QCoreApplication::exit(0);
    });
    tick.start();
    app.exec();

    const bool connected = heapWarm > 0 && runningAtWarmup;
    const double logged = points * rate * logSeconds;
    const double loggedAfterFirst = points * rate * (logStarted + logSeconds - logFirst);
    const double kB = 1024;
    std::printf("soak_heap: %d points (%d units) at %g/s, %.1f min, warm-up %.0f s, %s heap\n", points, units, rate, minutes,
                warmup,
#if defined(__SANITIZE_ADDRESS__)
                "sanitizer"
#else
                "malloc"
#endif
    );
    std::printf("heap in use: start %.0f kB, after warm-up %.0f kB, end %.0f kB\n", heapStart / kB, heapWarm / kB,
                heapDisconnected / kB);
    std::printf("without logging: %.1f s, growth %.1f kB/min\n", stretch, (heapNoLogEnd - heapWarm) / kB / (stretch / 60));
    std::printf("with logging:    %.1f s, %.0f samples logged; first block of the %d channels %+.0f kB at once,\n"
                "                 then growth %.1f kB/min, %.1f bytes per logged sample\n",
                logSeconds, logged, points, (heapLogFirst - heapNoLogEnd) / kB,
                (heapLogEnd - heapLogFirst) / kB / ((logStarted + logSeconds - logFirst) / 60),
                loggedAfterFirst > 0 ? (heapLogEnd - heapLogFirst) / loggedAfterFirst : 0.0);
    std::printf("after Log stop: %.0f kB (%+.0f kB against the start of logging), after Disconnect: %.0f kB\n",
                heapLogStop / kB, (heapLogStop - heapNoLogEnd) / kB, heapDisconnected / kB);
    std::fflush(stdout);
    if (!connected) {
        std::fprintf(stderr, "soak_heap: the project was not running after the warm-up; the message panel:\n");
        if (QWidget* panel = main.findChild<QWidget*>("TfrmMessages"))
            for (QTreeWidget* list : panel->findChildren<QTreeWidget*>())
                for (QTreeWidgetItemIterator it(list); *it; ++it) {
                    QStringList cells;
                    for (int c = 0; c < (*it)->columnCount(); ++c)
                        cells << (*it)->text(c);
                    std::fprintf(stderr, "  %s\n", cells.join(" | ").toUtf8().constData());
                }
    }
    else if (!loggedAtEnd)
        std::fprintf(stderr, "soak_heap: logging did not start\n");
    // The window is not closed: closing asks about the project, and the figures are printed.
    // The quick exit runs no destructors: the temporary folders go first.
    folder.remove();
    dir.remove();
    std::_Exit(connected ? 0 : 1);
}
