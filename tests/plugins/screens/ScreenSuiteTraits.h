#pragma once
// The six runtime screens as one typed suite sees them: the fixture every case stands on and
// what differs per screen (how it is made, how tags come in, how it runs).
#include "FormPanelView.h"
#include "FormViewer.h"
#include "ScreenTestSupport.h"
#include "bar/FormBarViewer.h"
#include "color/FormColorViewer.h"
#include "gauge/FormViewer.h"
#include "FormGridView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace screentest {

inline constexpr double kSecond = 1.0 / 86400.0;

// The traces of a screen's run and stop and the place each names (function, source file); a
// screen without start and stop traces has null texts there.
struct TRunTraces {
    const char* Open;
    const char* Fail;
    const char* Started;
    const char* Stopped;
    const char* RunPlace;
    const char* StopPlace;
    const char* File;
};

// Three analogue tags with 2 decimals in the tree's standard group.
struct Fixture : TScreenFixture {
    Fixture() : TScreenFixture(700) {}
    TIONodeData* Temp = Tag("Temp", 0, 0, 2);
    TIONodeData* Flow = Tag("Flow", 1, 0, 2);
    TIONodeData* Level = Tag("Level", 2, 0, 2);
};

// What differs per screen: how it is made, how tags come in and how it runs. Tag is the row's
// field that names the DAQ list record.
template <typename V, auto Tag>
struct TListScreen {
    using View = V;
    static constexpr bool kOneTag = false;  // true: the screen shows one tag, a drop replaces it
    static constexpr bool kExtremes = true;  // the rows keep the extremes of the samples seen
    static constexpr const char* kChart = "Chart1";  // the object name of what shows the tags
    static std::unique_ptr<View> Make(Fixture& f)
    {
        auto v = std::make_unique<View>(&f.Canvas);
        v->SetIOTree(&f.Tree);
        return v;
    }
    static void Add(View& v, Fixture& f, const std::vector<TIONodeData*>& tags) { v.AddTagRecords(tags, &f.Tree); }
    static std::vector<const TIONodeData*> Tags(const View& v)
    {
        std::vector<const TIONodeData*> out;
        for (int i = 0; i < v.RowCount(); ++i)
            out.push_back(v.Row(i)->*Tag);
        return out;
    }
    static bool Run(View& v) { return v.DAQRun(); }
    static void Stop(View& v) { v.DAQStop(); }
    static void Fast(View& v) { v.UpdateInterval = 20; }
    static void ResetExtremes(View& v) { v.N3Click(); }
};

struct LineGraph : TListScreen<rgraph::TfrmViewer, &rgraph::TLinkIOData2::Link> {
    static constexpr TRunTraces kTraces{"open graph rui readmap", "Graph DAQRun Fail",  "graph rui DAQRun",
                                        "graph rui DAQStop",      "TfrmViewer::DAQRun", "TfrmViewer::DAQStop",
                                        "FormViewer"};
    static constexpr int kNameColumn = 3;
    static constexpr int kValueColumn = 5;
};
struct BarGraph : TListScreen<rgraphbar::TfrmBarViewer, &rgraphbar::TLinkIOData2::Link> {
    static constexpr TRunTraces kTraces{"open bar graph rui readmap", "Bar Graph DAQRun Fail",
                                        "bar graph rui DAQRun",       "bar graph rui DAQStop",
                                        "TfrmBarViewer::DAQRun",      "TfrmBarViewer::DAQStop",
                                        "FormBarViewer"};
    static constexpr int kNameColumn = 3;
    static constexpr int kValueColumn = 5;
};
struct ColorMap : TListScreen<rgraphcolor::TfrmColorViewer, &rgraphcolor::TLinkIOData2::Source> {
    static constexpr TRunTraces kTraces{"open Color graph rui readmap", "Color Graph DAQRun Fail",
                                        "Color graph rui DAQRun",       "Color graph rui DAQStop",
                                        "TfrmColorViewer::DAQRun",      "TfrmColorViewer::DAQStop",
                                        "FormColorViewer"};
    static constexpr int kNameColumn = 3;
    static constexpr int kValueColumn = 5;
    static constexpr bool kExtremes = false;  // its rows' maximum and minimum are the colour range
};
// The gauge's drop replaces its tag; a project element brings back every saved tag as a row.
struct Gauge : TListScreen<rgraphgauge::TfrmViewer, &rgraphgauge::TLinkIOData2::Link> {
    static constexpr const char* kChart = "ChartGauge";
    static constexpr TRunTraces kTraces{"open gauge graph rui readmap", "gauge Graph DAQRun Fail",
                                        "gauge graph rui DAQRun",       "graph rui DAQStop",
                                        "TfrmViewer::DAQRun",           "TfrmViewer::DAQStop",
                                        "FormViewer"};
    static constexpr int kNameColumn = 1;
    static constexpr int kValueColumn = 3;
    static constexpr bool kOneTag = true;
};
struct Grid : TListScreen<grid::TfrmGridView, &grid::TLinkIOData2::TagEntry> {
    static constexpr const char* kChart = nullptr;  // the grid is its list
    static constexpr TRunTraces kTraces{"open grid viewer readmap", "panel grid ReadMap fail!", nullptr, nullptr,
                                        "TfrmGridView::DAQRun",     nullptr,                    "FormGridView"};
    static void Fast(View& v) { v.Interval = 20; }
    static void ResetExtremes(View& v) { v.miInitValueClick(); }
    static constexpr int kNameColumn = 2;
    static constexpr int kValueColumn = 4;
    static std::unique_ptr<View> Make(Fixture& f)
    {
        auto v = TListScreen::Make(f);
        v->ConnectStep();
        return v;
    }
};
// The panel shows one tag: a drop replaces it.
struct Panel {
    using View = panel::TfrmPanelView;
    static constexpr bool kOneTag = true;
    static constexpr const char* kChart = "sfPanel";
    static constexpr TRunTraces kTraces{"open panel swf viewer readmap",
                                        "panel swf viewer ReadMap fail!",
                                        nullptr,
                                        nullptr,
                                        "TfrmPanelView::Connect",
                                        nullptr,
                                        "FormPanelView"};
    static std::unique_ptr<View> Make(Fixture& f)
    {
        auto v = std::make_unique<View>(&f.Canvas, nullptr);
        v->SetIOTree(&f.Tree);
        return v;
    }
    static void Add(View& v, Fixture&, const std::vector<TIONodeData*>& tags)
    {
        for (TIONodeData* t : tags)
            v.SetTag(t);
    }
    static std::vector<const TIONodeData*> Tags(const View& v)
    {
        if (!v.Row())
            return {};
        return {v.Row()->TagEntry};
    }
    static bool Run(View& v) { return v.Connect(); }
    static void Stop(View& v) { v.Stop(); }
    static void Fast(View& v) { v.SetInterval(20); }
};

template <typename S>
class ScreenSuite : public ::testing::Test {
protected:
    Fixture F;
};

// The text of a child key of a saved element.
inline std::string Child(TXmlNode n, const char* name) { return n.child(name).text().get(); }

using Screens = ::testing::Types<LineGraph, BarGraph, ColorMap, Gauge, Grid, Panel>;

}  // namespace screentest
