#pragma once
// Finding a saved tag again in the DAQ list: screens store a tag by its unit's description,
// IO index and address, and look it up when a project opens.
#include "DeviceXMLData.h"
#include "IONodeData.h"
#include "IOList.h"

#include <string>
#include <vector>

// The first tag of the DAQ list's first two groups with that description, IO index and address.
inline TIONodeData* FindIOItem(const IDAQTree* tree, const std::string& vendor, const std::string& name, int io,
                               const std::string& address)
{
    if (!tree)
        return nullptr;
    const std::vector<TIONodeData*> groups = tree->Groups();
    for (size_t g = 0; g < groups.size() && g < 2; ++g)
        for (TIONodeData* rec : tree->Tags(groups[g])) {
            if (!rec || !rec->IOPoint || !rec->LinkData)
                continue;
            const TDeviceXMLData* d = DescriptionOf(rec);
            if (d && d->Vendor == vendor && d->ProductName == name && rec->IOPoint->ParamIndex == io &&
                rec->LinkData->Text == address)
                return rec;
        }
    return nullptr;
}
