#pragma once
// Opening a port ahead of the connect pass, on the port's own thread, so that a slow or silent
// peer never holds the main thread. The host sends sub-command PD_OPEN_PORT of code 54 with Data
// = a TPortOpen to each port above a DAQ pin. A port that opens in the background sets Result 1,
// shows connection state 2 meanwhile and calls Done once, on the main thread, with the outcome;
// until the pass ends its Connect answers with that outcome at once instead of opening anew. A
// port that leaves Result 0 opens in Connect as before. The same sub-command with Data null ends
// the pass: an open still under way is given up, a line opened for a Connect that never came is
// closed, and the port forgets the outcome. Done is never called after that.
#include "Closure.h"

enum : int { PD_OPEN_PORT = 72 };

struct TPortOpen {
    TClosure<void(bool opened)> Done;
};
