/*
 * Builds a two-level tree of vendors and devices from description files and answers lookups,
 * searches and cursor moves on it. Scan empties the catalogue and hands the regular files to
 * AddDevice, which loads a description, files it in sorted place under its vendor, and adds its
 * link to LinkList and its icon to Images. A vendor node borrows the description of the device
 * that caused it, while the device node owns it. Searching and resetting change only the Visible
 * and Expanded flags, so node and link pointers stay good until Clear.
 */
#include "ClsDeviceCatalog.h"

#include "Base64Image.h"

#include <QDir>

#include <filesystem>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cstring>

namespace vqx::app {

TCatalogNode::~TCatalogNode()
{
    Children.clear();  // device nodes free their descriptions first
    if (Link) {
        if (!IsVendor())
            delete Link->Description;  // a vendor only points to its first device's
        delete Link;
    }
}

namespace {

// The index picks a colour from the table without a check, so it has to lie from 0 to kFixedImages
// - 1.
QImage FixedImage(int index)
{
    static const QRgb colours[TDeviceCatalog::kFixedImages] = {0xffd8a030, 0xff3070c0, 0xff30a050, 0xffa04040, 0xff808890};
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(40, 40, 40));
    p.setBrush(QColor::fromRgb(colours[index]));
    if (index == TDeviceCatalog::kVendorImage) {
        p.drawRect(3, 9, 26, 18);  // a folder
        p.drawRect(3, 5, 10, 4);
    } else {
        p.drawRoundedRect(4, 4, 24, 24, 4, 4);  // a device box with a display
        p.setBrush(QColor(230, 240, 230));
        p.drawRect(8, 8, 16, 8);
    }
    return img;
}

QString Upper(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())).toUpper(); }

bool SameTextNoCase(const std::string& a, const std::string& b)
{
    return QString::compare(QString::fromUtf8(a.c_str()), QString::fromUtf8(b.c_str()), Qt::CaseInsensitive) == 0;
}

}  // namespace

TDeviceCatalog::TDeviceCatalog()
{
    for (int i = 0; i < kFixedImages; ++i)
        Images.push_back(FixedImage(i));
}

TDeviceCatalog::~TDeviceCatalog() { Clear(); }

void TDeviceCatalog::Clear()
{
    // LinkList goes first because it holds bare pointers to links that the nodes delete. Cutting
    // Images back to the fixed ones is in order once the nodes are gone, as their links held the
    // indexes of the decoded icons.
    LinkList.Clear();
    FVendors.clear();
    Images.resize(kFixedImages);
    Errors.clear();
}

void TDeviceCatalog::Scan(const std::string& folder)
{
    Clear();
    QDir dir(QString::fromStdString(folder));
    const QStringList names = dir.entryList({QStringLiteral("*.dev")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : names) {
        // Regular files only: reading a FIFO or a device named "*.dev" would wait for ever.
        const std::string path = folder + name.toStdString();
        std::error_code ec;
        // The error_code form answers false instead of throwing when a path cannot be examined, so
        // one bad entry does not end the scan.
        if (std::filesystem::is_regular_file(path, ec))
            AddDevice(path);
    }
}

TCatalogNode* TDeviceCatalog::AddDevice(const std::string& path)
{
    auto* desc = new TDeviceXMLData(this);
    if (!desc->Load(path))
        Errors.push_back(desc->LastError);

    TCatalogNode* vendor = nullptr;
    // Vendors are matched by exact text, so two spellings that differ in case give two vendor
    // nodes.
    for (auto& v : FVendors)
        if (v->Description() && v->Description()->Vendor == desc->Vendor) {
            vendor = v.get();
            break;
        }
    if (!vendor) {
        auto node = std::make_unique<TCatalogNode>();
        node->Link = new TLinkData;
        // The description is set before the place is searched, since VendorLess compares through
        // it.
        node->Link->Description = desc;
        node->Link->ImageIndex = kVendorImage;
        vendor = node.get();
        auto at = std::upper_bound(FVendors.begin(), FVendors.end(), node,
                                   [](const auto& a, const auto& b) { return VendorLess(a.get(), b.get()); });
        FVendors.insert(at, std::move(node));
    }

    auto dev = std::make_unique<TCatalogNode>();
    dev->Parent = vendor;
    dev->Link = new TLinkData;
    dev->Link->Description = desc;
    dev->Link->ImageIndex = AddIcon(desc->Icon);
    dev->Link->Node = dev.get();
    // The raw pointer is taken before dev is moved into the vector and left empty. Later
    // insertions move only the unique_ptrs, so the node keeps its address.
    TCatalogNode* result = dev.get();
    auto at = std::upper_bound(vendor->Children.begin(), vendor->Children.end(), dev,
                               [](const auto& a, const auto& b) { return DeviceLess(a.get(), b.get()); });
    vendor->Children.insert(at, std::move(dev));
    vendor->Link->Node = vendor;
    LinkList.Add(result->Link);
    return result;
}

int TDeviceCatalog::AddIcon(const std::string& text)
{
    // The colour of the top-left pixel is the bitmap's transparent colour.
    QImage img = TransparentByCorner(Base64ToImage(text));
    if (img.isNull())
        return kNoIconImage;
    // Both sides are forced to 32, so a 64x32 picture is squeezed to half its width.
    if (img.size() != QSize(32, 32))
        img = img.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    Images.push_back(img);
    return int(Images.size()) - 1;
}

TDeviceXMLData* TDeviceCatalog::FindDescription(const std::string& path) const
{
    for (TLinkData* l : LinkList)
        if (l->Description && SameTextNoCase(l->Description->Path, path))
            return l->Description;
    return nullptr;
}

int TDeviceCatalog::VisibleDevices(const TCatalogNode* vendor)
{
    return int(std::count_if(vendor->Children.begin(), vendor->Children.end(), [](const auto& c) { return c->Visible; }));
}

std::string TDeviceCatalog::CellText(const TCatalogNode* node, int column)
{
    const TDeviceXMLData* d = node->Description();
    // The number counts the devices now visible: a vendor V with five devices, two of them
    // matching the search, reads "V (2)".
    if (node->IsVendor())
        return column == 0 ? (d ? d->Vendor : std::string()) + " (" + std::to_string(VisibleDevices(node)) + ")"
                           : std::string();
    if (!d)
        return {};
    return column == 0 ? d->ProductName : d->Descript;
}

TCatalogNode* TDeviceCatalog::ApplySearch(const std::string& key)
{
    // Key and names are both put in upper case before the substring test, so "lc2" finds "XLC20".
    // An empty key is contained in any name and so shows each device that has a description.
    const QString k = Upper(key);
    TCatalogNode* first = nullptr;
    for (auto& v : FVendors) {
        bool any = false;
        for (auto& d : v->Children) {
            d->Visible = d->Description() && Upper(d->Description()->ProductName).contains(k);
            if (d->Visible) {
                any = true;
                if (!first)
                    first = d.get();
            }
        }
        v->Visible = any;
        if (any)
            v->Expanded = true;
    }
    return first;
}

void TDeviceCatalog::ResetSearch()
{
    for (auto& v : FVendors) {
        v->Visible = v->Expanded = true;
        for (auto& d : v->Children)
            d->Visible = true;
    }
}

TCatalogNode* TDeviceCatalog::MoveMatch(TCatalogNode* current, bool down)
{
    if (!current || current->IsVendor())
        return current;
    auto& sib = current->Parent->Children;
    auto it = std::find_if(sib.begin(), sib.end(), [&](const auto& c) { return c.get() == current; });
    if (it == sib.end())
        return current;
    // Hidden siblings are stepped over: with A visible, B hidden and C visible, down from A gives
    // C, and down from C stays on C. The upward walk steps back before it looks, so the current
    // node is not its own answer.
    if (down) {
        for (auto j = std::next(it); j != sib.end(); ++j)
            if ((*j)->Visible)
                return j->get();
    } else {
        for (auto j = it; j != sib.begin();) {
            --j;
            if ((*j)->Visible)
                return j->get();
        }
    }
    return current;
}

bool TDeviceCatalog::VendorLess(const TCatalogNode* a, const TCatalogNode* b)
{
    const TDeviceXMLData* da = a->Description();
    const TDeviceXMLData* db = b->Description();
    return (da ? da->Vendor : std::string()) < (db ? db->Vendor : std::string());
}

bool TDeviceCatalog::DeviceLess(const TCatalogNode* a, const TCatalogNode* b)
{
    const TDeviceXMLData* da = a->Description();
    const TDeviceXMLData* db = b->Description();
    const std::string na = da ? da->ProductName : std::string(), nb = db ? db->ProductName : std::string();
    if (na != nb)
        return na < nb;
    return (da ? da->Path : std::string()) < (db ? db->Path : std::string());
}

}  // namespace vqx::app
