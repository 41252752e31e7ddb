// The supported-device catalogue over real description files: our samples plus broken ones.
#include "ClsDeviceCatalog.h"
#include "Clsbase64.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

using namespace vqx::app;

namespace {

// The stream is a temporary and closes with the statement, so the text is on disk when the
// function returns. Binary mode keeps the bytes as given.
void WriteFile(const QString& path, const std::string& text)
{
    std::ofstream(path.toStdString(), std::ios::binary) << text;
}

// Copies the list into a vector, which the test macros can compare and print as a whole.
std::vector<int> ListOf(const TTList<int>& l) { return std::vector<int>(l.begin(), l.end()); }

// Builds a complete description with one Params block. The extra text lands inside Device after
// the product name, which is where tests put address limits, chains and the like.
std::string Header(const std::string& vendor, const std::string& product, const std::string& extra = {})
{
    return "<Dev><Params><File><Descript>d " + product + "</Descript></File><Device><Vendor>" + vendor +
           "</Vendor><ProductName>" + product + "</ProductName>" + extra + "</Device></Params></Dev>";
}

// Makes an 8 by 8 bitmap of one colour whose top-left pixel differs, since that pixel picks the
// transparent colour. BMP stores the colours without loss, so the test can compare exact values
// afterwards.
std::string BmpBase64(QRgb corner, QRgb body)
{
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(body);
    img.setPixel(0, 0, corner);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "BMP");
    return bytes.toBase64().toStdString();
}

// The error event is a plain function with a context pointer, so Record is static and gets its
// sink back from self.
struct ErrorSink {
    static void Record(void* self, const std::string& text) { static_cast<ErrorSink*>(self)->Seen.push_back(text); }
    std::vector<std::string> Seen;
};

class CatalogFixture : public ::testing::Test {
protected:
    // ErrorBox is static and shared by all description objects, so each test points it at its own
    // sink before anything is loaded.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path().toStdString() + "/";
        TDeviceXMLData::ErrorBox = TDeviceXMLData::TErrorBox(&ErrorSink::Record, &errors);
    }
    // The sink dies with the fixture, so the shared event must let go of it here; otherwise a
    // later load would write to a destroyed object.
    void TearDown() override { TDeviceXMLData::ErrorBox = {}; }
    QString P(const char* name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    std::string folder;
    ErrorSink errors;
};

}  // namespace

TEST_F(CatalogFixture, SamplesAndABrokenFileAreListedByVendor)
{
    for (const QString name : {"GenericMeter.dev", "MultiChannelRecorder.dev", "TcpGateway.dev"})
        ASSERT_TRUE(QFile::copy(QString(VQX_SOURCE_DIR "/samples/Device/") + name, dir.filePath(name)));
    // The vendor is readable but the root element is never closed. The expected entry has an empty
    // vendor, so nothing read before the error may be kept.
    WriteFile(P("Broken.dev"), "<Dev><Params><Device><Vendor>Veltrisan Samples</Vendor></Params>");

    TDeviceCatalog cat;
    cat.Scan(folder);

    // The broken file still has its entry, under a vendor with an empty name.
    ASSERT_EQ(cat.Vendors().size(), 3u);
    // A vendor row reads as its name, a blank and the device count in brackets. With an empty name
    // only \" (1)\" is left, and the empty name sorts before the others.
    EXPECT_EQ(TDeviceCatalog::CellText(cat.Vendors()[0].get(), 0), " (1)");
    EXPECT_EQ(TDeviceCatalog::CellText(cat.Vendors()[1].get(), 0), "Gateway Samples (1)");
    EXPECT_EQ(TDeviceCatalog::CellText(cat.Vendors()[2].get(), 0), "Veltrisan Samples (2)");
    EXPECT_EQ(cat.LinkList.Count, 4);

    const TCatalogNode* broken = cat.Vendors()[0]->Children[0].get();
    EXPECT_EQ(broken->Description()->Path, P("Broken.dev").toStdString());
    EXPECT_EQ(broken->Description()->PropList.Count, 0);
    EXPECT_EQ(broken->Link->ImageIndex, TDeviceCatalog::kNoIconImage);
    // One bad file gives one message to the event and one entry in the catalogue's own list.
    ASSERT_EQ(errors.Seen.size(), 1u);
    EXPECT_NE(errors.Seen[0].find("Broken.dev"), std::string::npos);
    ASSERT_EQ(cat.Errors.size(), 1u);

    // Devices under one vendor come in product-name order.
    const TCatalogNode* meter = cat.Vendors()[2]->Children[0].get();
    const TCatalogNode* logger = cat.Vendors()[2]->Children[1].get();
    EXPECT_EQ(TDeviceCatalog::CellText(meter, 0), "GM-100 Panel Meter");
    EXPECT_EQ(TDeviceCatalog::CellText(meter, 1), "Generic Modbus panel meter, one measuring loop");
    EXPECT_EQ(TDeviceCatalog::CellText(logger, 0), "ML-8 Modular Logger");
    // Icons taken from files are stored after the fixed images, so an index from kFixedImages
    // upwards means that the file's own icon was decoded.
    EXPECT_GE(meter->Link->ImageIndex, TDeviceCatalog::kFixedImages);
    EXPECT_GE(logger->Link->ImageIndex, TDeviceCatalog::kFixedImages);
    EXPECT_EQ(cat.Vendors()[1]->Children[0]->Link->ImageIndex, TDeviceCatalog::kNoIconImage);
    // Two of the four files bring an icon; the gateway and the broken file share the fixed no-icon
    // image and add nothing.
    EXPECT_EQ(cat.Images.size(), size_t(TDeviceCatalog::kFixedImages + 2));

    // The eleven header rows of a good file.
    const TDeviceXMLData* d = meter->Description();
    struct Row { int kind; const char* name; const char* value; };
    const Row rows[] = {
        {pkCategory, "File", ""}, {pkStatic, "Description", "Generic Modbus panel meter, one measuring loop"},
        {pkStatic, "Create Date", "2026.11.02"}, {pkStatic, "Modify Date", "2026.12.10"}, {pkStatic, "Creation", ""},
        {pkStatic, "Revision", "3"}, {pkCategory, "Version", ""}, {pkStatic, "Vendor", "Veltrisan Samples"},
        {pkStatic, "Product Name", "GM-100 Panel Meter"}, {pkStatic, "Major Revision", "1"},
        {pkStatic, "Minor Revision", "2"},
    };
    ASSERT_EQ(d->PropList.Count, 11);
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d->PropList.Items[i]->Kind, rows[i].kind);
        EXPECT_STREQ(d->PropList.Items[i]->Name, rows[i].name);
        EXPECT_STREQ(d->PropList.Items[i]->Value, rows[i].value);
    }
    EXPECT_EQ(d->MaxAddress, 32);
    EXPECT_EQ(d->StartAddress, 1);
    // Each chain is closed by -1, so this list holds two of them: 0, 2, 8 and 1, 2, 8.
    EXPECT_EQ(ListOf(d->Supported), (std::vector<int>{0, 2, 8, -1, 1, 2, 8, -1}));

    // A description with versions reads its first block.
    const TDeviceXMLData* l = logger->Description();
    EXPECT_EQ(l->Revision, "1");
    EXPECT_EQ(l->PreDef, "CH");
    EXPECT_EQ(l->MaxDevice, 4);
    EXPECT_EQ(l->ManualModelCheck, 1);

    // Lookup by path ignores case; a rescan frees and rebuilds everything.
    QString upper = QString::fromStdString(d->Path).toUpper();
    EXPECT_EQ(cat.FindDescription(upper.toStdString()), d);
    EXPECT_EQ(cat.FindDescription(folder + "None.dev"), nullptr);
    // The scan frees the old descriptions and nodes, so d, meter, logger and broken must not be
    // used after this line. The counts below show that links and images are replaced and not added
    // to the old ones.
    cat.Scan(folder);
    EXPECT_EQ(cat.LinkList.Count, 4);
    EXPECT_EQ(cat.Images.size(), size_t(TDeviceCatalog::kFixedImages + 2));
}

// Only regular files are read: a FIFO or a folder named "*.dev" would hang or fail the scan; a
// link to a good file is read as the file.
TEST_F(CatalogFixture, OnlyRegularFilesAreRead)
{
    WriteFile(P("Good.dev"), Header("Tests", "Good"));
    // Opening a FIFO for reading waits until a writer comes, and none does here, so the scan has
    // to look at the kind of file before it opens it.
    ASSERT_EQ(mkfifo(P("Pipe.dev").toLocal8Bit().constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("Folder.dev"));
    ASSERT_TRUE(QFile::link(P("Good.dev"), P("Link.dev")));
    // The target does not exist, so this link leads to no regular file and gets no entry.
    ASSERT_TRUE(QFile::link(P("Gone"), P("Dangling.dev")));
    TDeviceCatalog cat;
    cat.Scan(folder);
    ASSERT_EQ(cat.LinkList.Count, 2);
    EXPECT_EQ(cat.LinkList[0]->Description->Path, P("Good.dev").toStdString());
    EXPECT_EQ(cat.LinkList[1]->Description->Path, P("Link.dev").toStdString());
    // Skipped names are not failures: they leave neither an entry nor a message.
    EXPECT_TRUE(cat.Errors.empty());
}

// A description file far past the bound a description may have (50 MB, sparse) is refused by its
// size before any of it is read, the file named; the other files are read.
TEST_F(CatalogFixture, AHugeFileIsRefusedByItsSizeUnread)
{
    WriteFile(P("Good.dev"), Header("Tests", "Good"));
    WriteFile(P("Huge.dev"), Header("Tests", "Huge"));
    // Growing a file with truncate adds a hole and writes no data, so the test stays quick. The
    // valid header at its start would give the product name \"Huge\" if it were read.
    ASSERT_EQ(truncate(P("Huge.dev").toLocal8Bit().constData(), 50 << 20), 0);
    TDeviceCatalog cat;
    cat.Scan(folder);
    // 50 x 1048576 bytes against 16 x 1048576.
    const std::string why = P("Huge.dev").toStdString() +
                            ": the description file is 52428800 bytes, more than the 16777216 a description may have";
    EXPECT_EQ(cat.Errors, std::vector<std::string>{why});
    EXPECT_EQ(errors.Seen, std::vector<std::string>{why});
    // The refused file still gets a link, as a broken one does, but its description stays empty.
    ASSERT_EQ(cat.LinkList.Count, 2);
    EXPECT_EQ(cat.LinkList[0]->Description->ProductName, "Good");
    EXPECT_EQ(cat.LinkList[1]->Description->ProductName, "") << "nothing of it read";
}

// Loads one description after another and compares the header values, the row count and the
// defaults. A document that parses but has no usable block still loads, with no rows; only
// unreadable XML makes Load fail.
TEST_F(CatalogFixture, HeaderValuesTableOfFiles)
{
    struct Case {
        const char* name;
        std::string xml;
        bool loads;
        std::string vendor;
        int rows;
        std::vector<int> supported;
        int maxAddress;
    };
    // An empty or unreadable part of a chain becomes -1, and each chain adds its own closing -1:
    // \"3;5;x\" gives 3, 5, -1, -1. A missing or unreadable MaxAddress gives 1, while a written 0
    // is kept. When a Version element is present its first block counts, and an empty one is not
    // replaced by Params.
    const Case cases[] = {
        {"chains", Header("V", "P", "<Supported><a>1;2</a><b>5</b></Supported>"), true, "V", 11, {1, 2, -1, 5, -1}, 1},
        {"empty parts", Header("V", "P", "<Supported><a>1;;3</a><b/></Supported>"), true, "V", 11, {1, -1, 3, -1, -1}, 1},
        {"bad number", Header("V", "P", "<Supported><a>3;5;x</a></Supported><MaxAddress>x7</MaxAddress>"), true, "V", 11,
         {3, 5, -1, -1}, 1},
        {"numbers with blanks", Header("V", "P", "<MaxAddress> 16 </MaxAddress>"), true, "V", 11, {}, 16},
        {"three versions",
         "<D><Version><A><Device><Vendor>first</Vendor><MaxAddress>0</MaxAddress></Device></A>"
         "<B><Device><Vendor>second</Vendor></Device></B><C/></Version></D>",
         true, "first", 11, {}, 0},
        {"version without blocks", "<D><Version/><Params><Device><Vendor>x</Vendor></Device></Params></D>", true, "", 0, {}, 1},
        {"neither block", "<D><Other/></D>", true, "", 0, {}, 1},
        {"not xml", "this is not a description", false, "", 0, {}, 1},
        {"cut short", "<D><Params><Device><Vendor>V</Vendor>", false, "", 0, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(P("case.dev"), c.xml);
        // A new object for each case, so the values expected as defaults cannot be left over from
        // the case before.
        TDeviceXMLData d;
        errors.Seen.clear();
        EXPECT_EQ(d.Load(P("case.dev").toStdString()), c.loads);
        // A failed load reports once and sets LastError; a good one does neither.
        EXPECT_EQ(errors.Seen.size(), c.loads ? 0u : 1u);
        EXPECT_EQ(d.LastError.empty(), c.loads);
        EXPECT_EQ(d.Vendor, c.vendor);
        EXPECT_EQ(d.PropList.Count, c.rows);
        EXPECT_EQ(ListOf(d.Supported), c.supported);
        EXPECT_EQ(d.MaxAddress, c.maxAddress);
        EXPECT_EQ(d.MaxDevice, 1);
        EXPECT_EQ(d.VirtualDevice, 0);
    }
    TDeviceXMLData missing;
    EXPECT_FALSE(missing.Load(folder + "absent.dev"));
    EXPECT_NE(missing.LastError.find("absent.dev"), std::string::npos);
}

// Byte order puts capitals before small letters: A is 65, Z is 90 and a is 97, which gives Acme,
// Zed, acme. The two spellings of acme remain different vendors.
TEST_F(CatalogFixture, VendorsDifferingInCaseStaySeparateAndSortByBytes)
{
    WriteFile(P("a.dev"), Header("acme", "One"));
    WriteFile(P("b.dev"), Header("Acme", "Two"));
    WriteFile(P("c.dev"), Header("Acme", "Three"));
    WriteFile(P("d.dev"), Header("Zed", "Four"));
    TDeviceCatalog cat;
    cat.Scan(folder);
    ASSERT_EQ(cat.Vendors().size(), 3u);
    EXPECT_EQ(cat.Vendors()[0]->Description()->Vendor, "Acme");
    EXPECT_EQ(cat.Vendors()[1]->Description()->Vendor, "Zed");
    EXPECT_EQ(cat.Vendors()[2]->Description()->Vendor, "acme");
    // Two devices of one vendor compare as unordered neither way round, so sorting is defined.
    const TCatalogNode* three = cat.Vendors()[0]->Children[0].get();
    // Three comes before Two because h sorts before w, although its file name comes later.
    const TCatalogNode* two = cat.Vendors()[0]->Children[1].get();
    EXPECT_EQ(TDeviceCatalog::CellText(three, 0), "Three");
    // std::sort needs a strict order, so equal vendors must answer false both ways. For two
    // different products exactly one direction may be true.
    EXPECT_FALSE(TDeviceCatalog::VendorLess(three, two));
    EXPECT_FALSE(TDeviceCatalog::VendorLess(two, three));
    EXPECT_FALSE(TDeviceCatalog::DeviceLess(three, three));
    EXPECT_TRUE(TDeviceCatalog::DeviceLess(three, two) != TDeviceCatalog::DeviceLess(two, three));
}

TEST_F(CatalogFixture, SearchHidesAndCountsAndRestores)
{
    WriteFile(P("a.dev"), Header("Acme", "PXR-4 Controller"));
    WriteFile(P("b.dev"), Header("Acme", "PXR-9 Controller"));
    WriteFile(P("c.dev"), Header("Acme", "Flow meter"));
    WriteFile(P("d.dev"), Header("Bolt", "Recorder"));
    TDeviceCatalog cat;
    cat.Scan(folder);
    TCatalogNode* acme = cat.Vendors()[0].get();
    TCatalogNode* bolt = cat.Vendors()[1].get();

    // The search ignores case, hides devices that do not match and returns the first match, or
    // null when there is none.
    TCatalogNode* first = cat.ApplySearch("pxr");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Description()->ProductName, "PXR-4 Controller");
    EXPECT_TRUE(acme->Visible);
    EXPECT_FALSE(bolt->Visible);
    // The count follows the visible devices: two of Acme's three match. Bolt has no match, so the
    // vendor itself is hidden.
    EXPECT_EQ(TDeviceCatalog::CellText(acme, 0), "Acme (2)");

    TCatalogNode* next = TDeviceCatalog::MoveMatch(first, true);
    EXPECT_EQ(next->Description()->ProductName, "PXR-9 Controller");
    EXPECT_EQ(TDeviceCatalog::MoveMatch(next, true), next) << "Down on the last visible device keeps the match";
    // With true the match moves down, with false it moves up, over visible devices only.
    EXPECT_EQ(TDeviceCatalog::MoveMatch(next, false), first);

    EXPECT_EQ(cat.ApplySearch("nothing"), nullptr);
    EXPECT_FALSE(acme->Visible);

    // Leaves the form as before the search: everything visible, the vendor expanded and the full
    // count of three back in its text.
    cat.ResetSearch();
    EXPECT_TRUE(acme->Visible && acme->Expanded && bolt->Visible);
    EXPECT_EQ(TDeviceCatalog::CellText(acme, 0), "Acme (3)");
}

TEST_F(CatalogFixture, IconsAndRowTexts)
{
    TDeviceCatalog cat;
    struct Case { const char* name; std::string text; bool decoded; };
    const Case cases[] = {
        {"empty", "", false},
        {"not base64", "@@@@", false},
        {"bad length", "QUJD=", false},
        {"base64 of no bitmap", "QUJD", false},
        {"bitmap", BmpBase64(qRgb(255, 0, 255), qRgb(0, 0, 255)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Text that does not decode, or decodes to something that is no bitmap, gets the shared
        // no-icon index, so the caller always has an image to draw.
        const int idx = cat.AddIcon(c.text);
        if (!c.decoded) {
            EXPECT_EQ(idx, TDeviceCatalog::kNoIconImage);
            continue;
        }
        // A decoded icon is appended, so its index is the last one.
        ASSERT_EQ(idx, int(cat.Images.size()) - 1);
        const QImage& img = cat.Images[size_t(idx)];
        EXPECT_EQ(img.size(), QSize(32, 32));
        EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0) << "the top-left colour is transparent";
        // qRgb sets full alpha, so this also checks that the body stays opaque while the corner
        // colour is cleared.
        EXPECT_EQ(img.pixel(16, 16), qRgb(0, 0, 255));
    }

    WriteFile(P("a.dev"), Header("Acme", "One"));
    TDeviceXMLData d;
    ASSERT_TRUE(d.Load(P("a.dev").toStdString()));
    TTList<std::string> table;
    for (int i = 0; i < 12; ++i)
        table.Add("T" + std::to_string(i));
    // Row i takes entry i + 1, so the eleven rows use T1 to T11 and entry 0 belongs to no row.
    d.SetLocalText(table);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(std::string(d.PropList.Items[i]->Name), "T" + std::to_string(i + 1));
    TTList<std::string> shortTable;
    shortTable.Add("caption");
    shortTable.Add(std::string(300, 'x'));
    // With two entries only row 0 gets a new name, the long one at index 1. Of its 300 characters
    // 255 fit, and row 1 keeps the T2 from the call before.
    d.SetLocalText(shortTable);
    EXPECT_EQ(std::string(d.PropList.Items[0]->Name).size(), 255u) << "a long name is cut to the field";
    EXPECT_EQ(std::string(d.PropList.Items[1]->Name), "T2") << "rows without an entry keep their name";
}
