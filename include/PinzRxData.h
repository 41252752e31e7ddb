#pragma once
// Received bytes as the ports hand them to read events: one TPinzRxData record per byte, all
// records of a batch stamped with one time from one clock.
#include "_HPinDevice.h"

#include <vector>

// Now as a date-time: days since 1899-12-30 in local time, the time of day as fraction.
double PinzNowAsDateTime();

// Fills records with the n bytes of data, each stamped with one reading of PinzNowAsDateTime;
// answers the length to hand to read events (11 bytes per record).
int StampRxBytes(const unsigned char* data, int n, std::vector<TPinzRxData>& records);
