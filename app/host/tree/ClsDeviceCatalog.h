#pragma once
// The supported-device catalogue without its window: one entry per description file of the
// "Device" folder, filed under vendor nodes, with the icons, the search filter and the list of
// device links that the device tree looks descriptions up in.
#include "DeviceXMLData.h"
#include "LinkData.h"
#include "TTList.h"

#include <QImage>

#include <memory>
#include <string>
#include <vector>

namespace vqx::app {

struct TCatalogNode {
    TLinkData* Link = nullptr;  // owned; a vendor's link points to its first device's description
    TCatalogNode* Parent = nullptr;
    std::vector<std::unique_ptr<TCatalogNode>> Children;
    bool Visible = true;
    bool Expanded = true;

    bool IsVendor() const { return Parent == nullptr; }
    TDeviceXMLData* Description() const { return Link ? Link->Description : nullptr; }
    ~TCatalogNode();
};

class TDeviceCatalog {
public:
    // Fixed images 0 to 4 lead the image list; decoded icons follow from 5.
    static constexpr int kVendorImage = 0;
    static constexpr int kNoIconImage = 4;
    static constexpr int kFixedImages = 5;

    TDeviceCatalog();
    ~TDeviceCatalog();
    TDeviceCatalog(const TDeviceCatalog&) = delete;
    TDeviceCatalog& operator=(const TDeviceCatalog&) = delete;

    // Rebuilds the catalogue from every "*.dev" file of the folder (trailing "/").
    void Scan(const std::string& folder);
    // Files one description; a file that fails to load still gets an entry.
    TCatalogNode* AddDevice(const std::string& path);
    // Frees every node and description; keeps the fixed images only.
    void Clear();
    // Image index of a Base64 bitmap text: 4 when empty or not decodable.
    int AddIcon(const std::string& text);

    const std::vector<std::unique_ptr<TCatalogNode>>& Vendors() const { return FVendors; }
    // The description whose file path equals path, compared without regard to case; or null.
    TDeviceXMLData* FindDescription(const std::string& path) const;

    // Column texts: vendor = Vendor (visible devices), device = ProductName | Descript.
    static std::string CellText(const TCatalogNode* node, int column);
    static int VisibleDevices(const TCatalogNode* vendor);

    // Shows the devices whose product name contains the key (case ignored, locale-aware) and
    // the vendors that hold one; answers the first match in tree order (or null).
    TCatalogNode* ApplySearch(const std::string& key);
    // Shows and expands every node.
    void ResetSearch();
    // The next (down) or previous visible device under the same vendor; current when none.
    static TCatalogNode* MoveMatch(TCatalogNode* current, bool down);

    // Order of vendors (byte-wise) and of devices under one vendor (product name, then path):
    // a strict weak order, so sorting is well defined.
    static bool VendorLess(const TCatalogNode* a, const TCatalogNode* b);
    static bool DeviceLess(const TCatalogNode* a, const TCatalogNode* b);

    TTList<TLinkData*> LinkList;   // device nodes' links, in filing order
    std::vector<QImage> Images;    // 32x32 image list
    std::vector<std::string> Errors;  // load errors of the last scan, one sentence per file

private:
    std::vector<std::unique_ptr<TCatalogNode>> FVendors;
};

}  // namespace vqx::app
