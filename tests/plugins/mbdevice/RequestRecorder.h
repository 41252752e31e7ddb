/*
 * Keeps a log of callback tags in call order, with the last result bytes and direct failure code
 * beside it. Bind fills the procedure's result and failure events; the next event is handed out
 * separately by NextEvent. A result followed by a next step reads "R,N,".
 */
#pragma once
// Records what a request procedure hands its requester, for the tests against real slaves.
#include "runtime/ClsCommBase.h"

#include <cstdint>
#include <string>
#include <vector>

struct TRequester {
    std::string Log;
    std::vector<uint8_t> Bytes, DirectBytes;
    int Code = -1;
    void Result(int n, const uint8_t* d) { Log += "R,"; Bytes.assign(d, d + n); }
    void Fail(int, const uint8_t*) { Log += "F,"; }
    void Next(int) { Log += "N,"; }
    void DirectResult(int n, const uint8_t* d) { Log += "DR,"; DirectBytes.assign(d, d + n); }
    // A null c leaves -1, which is also the value before any failure.
    void DirectFail(int, const uint8_t* c) { Log += "DF,"; Code = c ? *c : -1; }
    void Bind(mbdev::TMbmCommProc& p)
    {
        p.OnResult = mbdev::TMbmCommProc::TResultEvent::Of<&TRequester::Result>(this);
        p.OnFail = mbdev::TMbmCommProc::TFailEvent::Of<&TRequester::Fail>(this);
        p.SetDirectResult(mbdev::TMbmCommProc::TResultEvent::Of<&TRequester::DirectResult>(this),
                          mbdev::TMbmCommProc::TFailEvent::Of<&TRequester::DirectFail>(this));
    }
    mbdev::TMbmCommProc::TNextEvent NextEvent() { return mbdev::TMbmCommProc::TNextEvent::Of<&TRequester::Next>(this); }
};
