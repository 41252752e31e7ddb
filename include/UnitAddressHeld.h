#pragma once
// The one refusal every road that gives a unit an address tells when another unit on the same
// line (every device under one master or port) already has it.
#include <string>

// product is the device the address was asked for, holder the device whose unit has it.
inline std::string UnitAddressHeldMessage(int address, const std::string& product, const std::string& holder)
{
    return "Unit address " + std::to_string(address) + " refused (" + product + "): a unit of " + holder +
           " on this line holds it";
}
