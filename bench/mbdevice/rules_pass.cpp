// Passes -2 then -1 of a unit's rules over a generated description of 2,000 entries whose
// multi rules cover every kind a pass runs without asking the operator or reading the device.
// Prints milliseconds per pass on the main thread.
//   rules_pass [--entries=N] [--rounds=N]
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsDeviceXML.h"

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string Num(int v) { return std::to_string(v); }

// One multi entry of kind k aimed at relative row to; every record's attributes given.
std::string Entry(int k, int to, int rows)
{
    // Mode on an E element carries the kind; the Mode that main writes on the enclosing Action is
    // a separate attribute.
    const std::string p = " Prop=\"" + Num(to) + "\" Mode=\"" + Num(k) + "\"";
    // A second row, 7 past the target and wrapped: with 2000 rows, target 1995 gives 2002 % 2000 =
    // 2. Since main keeps at least 10 rows, it never equals the target itself.
    const std::string other = Num((to + 7) % rows);
    const std::string range = " pIndex=\"" + other + "\" sIndex=\"" + other + "/\" UnitIndex=\"0/1/\" Decimal=\"1\""
                              " Min1=\"0.5\" Max1=\"99.5\" Use1=\"2\" Min2=\"0\" Max2=\"10\" Use2=\"2\"";
    switch (k) {
    case 3: return "<E" + p + " Enable=\"1\"/>";
    case 4: return "<E" + p + " ListType=\"1\"><I name=\"a\" value=\"0\"/><I name=\"b\" value=\"1\"/></E>";
    case 5: case 23: case 35: return "<E" + p + " Unit=\"mm\" Offset=\"0\"/>";
    case 6: return "<E" + p + " Simple=\"0\" Decimal=\"1\"/>";
    case 11: case 17: case 18: case 20: return "<E" + p + " Index=\"1\" Offset=\"0\"/>";
    case 12: case 19: case 22: case 24: case 26:
        return "<E" + p + " pIndex=\"" + other + "\" sIndex=\"" + other + "/\" Enable=\"1\" Condition=\"0/1/\" Group=\"0/1/\"/>";
    case 16: case 34: return "<E" + p + " Value=\"1\" Msg=\"one\" Priority=\"1\"/>";
    case 28: case 36: return "<E" + p + " PropMode=\"0\"" + range + "/>";
    case 32: case 45: return "<E" + p + " PropMode=\"1\"" + range + "/>";
    case 43: return "<E" + p + " PropMode=\"2\"" + range + "/>";
    // The remaining kinds spread over PropMode 0 to 2 by remainder: 27 gives 0, 10 gives 1 and 29
    // gives 2.
    default: return "<E" + p + " PropMode=\"" + Num(k % 3) + "\"" + range + "/>";
    }
}

}  // namespace

int main(int argc, char** argv)
{
    int entries = 2000, rounds = 20;
    for (int i = 1; i < argc; ++i) {
        // Text that is not a number reads as 0 and so becomes the floor, 10 here and 1 for the
        // rounds. At least one round keeps the sample lists from being empty when report indexes
        // them.
        if (std::strncmp(argv[i], "--entries=", 10) == 0)
            entries = std::max(10, std::atoi(argv[i] + 10));
        else if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
    }
    // Qt picks its platform while QApplication is constructed, so this has to come first. A
    // platform already set in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Every kind a pass runs by itself; 14, 25, 30 and 46 ask the operator, read or nest passes.
    const std::vector<int> kinds = {3, 4, 5, 6, 10, 11, 12, 13, 16, 17, 18, 19, 20, 22, 23, 24, 26, 27, 28,
                                    29, 31, 32, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 45, 47};
    std::string params;
    for (int i = 0; i < entries; ++i) {
        // The 34 kinds repeat in order, so entry 34 gets kind 3 again; a run with fewer than 34
        // entries leaves the later kinds out.
        const int k = kinds[static_cast<size_t>(i) % kinds.size()];
        const int mode = (k == 23 || k == 28 || k == 36) ? 0 : 1;
        const int groupMode = (k == 22 || k == 24 || k == 27 || k == 43) ? 1 : 0;
        // The target is the next row, and the last entry wraps to row 0.
        const int to = (i + 1) % entries;
        // Each entry holds two rules, its own kind and one of kind 3 aimed three rows on, so 2000
        // entries make 4000 rules. Addresses start at 1 while names start at p0.
        params += "<P><PropType>2</PropType><Name>p" + Num(i) + "</Name><ParamType>4</ParamType><Address>" +
                  Num(i + 1) + "</Address><R>3</R><W>6</W><Size>1</Size><Min>0</Min><Max>1000</Max>"
                  "<ValueAct>11</ValueAct><Action Mode=\"" + Num(mode) + "\" GroupMode=\"" + Num(groupMode) + "\">" +
                  Entry(k, to, entries) + Entry(3, (i + 3) % entries, entries) + "</Action></P>";
    }
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/rules.dev";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Load opens it.
    std::ofstream(path, std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Dev><Params><Param>" << params << "</Param></Params></Dev>";
    mbdev::TDeviceXML entry;
    if (!entry.Load(path)) {
        std::fprintf(stderr, "the generated description did not load\n");
        return 1;
    }
    mbdev::TDeviceUnit unit(&entry, 1, -1, std::string(), -1, -1);
    // A unit with fewer values than entries would time less work than the report claims, so the
    // run ends here.
    if (!unit.DeviceBase || unit.Values.Count != entries) {
        std::fprintf(stderr, "unexpected unit: %d values\n", unit.Values.Count);
        return 1;
    }
    unit.DeviceBase->ResetPropValues();
    // Values repeat 0, 1, 2 by row, giving every run the same start.
    for (int i = 0; i < unit.Values.Count; ++i)
        unit.Values.Items[i]->Value = i % 3;
    std::vector<double> full, enabled;
    for (int r = 0; r < rounds; ++r) {
        // Nothing is restored between passes, so each one starts from the state the previous one
        // left.
        for (int start : {-2, -1}) {
            const auto t0 = std::chrono::steady_clock::now();
            unit.SetActionsPropAll(start);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            (start == -2 ? full : enabled).push_back(ms);
        }
    }
    // The samples come by value, so sorting leaves the caller's list alone. With 20 rounds the
    // median is index 10, the upper of the two middle samples.
    const auto report = [](const char* name, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        std::printf("%s: median %.2f ms, min %.2f ms, max %.2f ms over %zu passes\n", name, v[v.size() / 2], v.front(),
                    v.back(), v.size());
    };
    std::printf("rules pass over %d entries, %zu kinds\n", entries, kinds.size());
    report("pass -2", full);
    report("pass -1", enabled);
    return 0;
}
