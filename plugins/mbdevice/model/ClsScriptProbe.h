#pragma once
// The probes of descriptions' scripts: each loads its script once in a runner of its own, off the
// main thread, for the script's flags and its refusal. The model library is one shared library in
// the program, so the probes, their threads and the descriptions whose answer is still due exist
// once, whichever plug-in (the device's or a unit's) calls into them.
#include <cstdint>
#include <string>

namespace mbdev {

// A description's script is probed (loaded once, for its flags and its refusal) off the main
// thread: each probe runs in a runner of its own, so that the probes of an open run side by side
// and one whose script never ends costs its own bound, not the open's. The answer is taken on the
// main thread, as a queued event, and told there; what needs it and finds it not yet come is
// called back once it has (WhenScriptProbed). The loads of one stretch of the main thread's work
// (an open or an add, until its event loop runs again) share one window: an element whose script
// another element of the window probes takes that probe's answer and none of its own.
class TScriptProbeWindow {
public:
    TScriptProbeWindow();
    ~TScriptProbeWindow();
    TScriptProbeWindow(const TScriptProbeWindow&) = delete;
    TScriptProbeWindow& operator=(const TScriptProbeWindow&) = delete;

    // The window open on this thread, or null.
    static TScriptProbeWindow* Current();

    // What a probe gave a script's text: its five flags and its refusal.
    struct TAnswer {
        uint8_t Flags[5] = {};
        std::string Refusal;
    };

    // The probes of this thread's current (or last) window: started, and answered by a probe of
    // the same script that an earlier element of the window started.
    struct TCounts {
        int Run = 0;
        int Reused = 0;
    };
    static TCounts Counts();

    // Descriptions whose probe's answer has not been taken yet (main thread).
    static int PutOffCount();
    // Probes running now, each in its own thread and worker (any thread).
    static int RunningCount();
    // Probes that start at once: twice the processors the program may use, 4 to 32. More would
    // starve sound scripts of their share of a busy core (a call is bounded on the wall clock too).
    // A probe under way for longer than a call's limit of processor time (ScriptTimeLimitMs) counts
    // no more against this, only against MostLive.
    static int MostAtOnce();
    // Probes under way at once at most, young and aged: half as many again as MostAtOnce. Each
    // runs to its own bound; a later probe waits for a place.
    static int MostLive();
    // The most probes that were under way at once since the program started (any thread).
    static int MostRunningCount();
    // Takes every answer that has come and not yet been taken; waits for none.
    static void RunPutOff();

    // Ends every probe under way (its worker killed), drops those not started, and waits, bounded,
    // for the probes' threads; later probes start threads anew. The last description's end and
    // the program's (vqx::EndLibraryThreads) call it.
    static void EndAll();
    // Descriptions count themselves: the last one's end ends the probes' threads.
    static void DescriptionMade();
    static void DescriptionGone();

private:
    TScriptProbeWindow* FOuter = nullptr;
};

// The panel's line for a description left without its script: the reason and the remedy.
std::string ScriptRefusedLine(const std::string& why);

}  // namespace mbdev
