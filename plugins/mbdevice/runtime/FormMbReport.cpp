/*
 * Lists a device's register map, one row per parameter, and delivers it as CSV, HTML, PDF, a
 * printed report or an on-screen preview. The rows are built once per output from the device's
 * parameter and grid lists, and the CSV and HTML texts loop straight over them. The painted forms
 * first split the rows into pages and then draw fixed bands in 96 dpi units scaled to the target,
 * so preview, PDF and print break at the same rows. The preview dialog owns the printer, lets its
 * preview widget call back for painting, and steers paging, zoom and saving from the toolbar, keys
 * and mouse.
 */
#include "FormMbReport.h"

#include "Base64Image.h"
#include "FormUnitParamValue.h"
#include "Formmsg.h"
#include "Tracedaq.h"
#include "runtime/ClsDeviceXML.h"
#include "OpenForAnswer.h"

#include <QAction>
#include <QBuffer>
#include <QComboBox>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QLocale>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScrollBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cstdio>

namespace mbdev {

namespace {

// The pattern must take exactly one int, and output past 31 characters is cut. "%5.5d" pads with
// zeros, so 1 becomes "00001"; "%4.4X" makes 26 "001A".
std::string Format(const char* fmt, int v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

std::string HtmlEscape(const std::string& s)
{
    return QString::fromStdString(s).toHtmlEscaped().toStdString();
}

// Band heights and the page at 96 dpi inside the 10 mm margins.
constexpr int kTitleBand = 150, kDetailBand = 27, kSummaryBand = 28, kFooterBand = 32;
// A4 less two 10 mm margins is 190 mm, and 190 / 25.4 * 96 gives 718. A4Layout must keep the same
// margins or the bands no longer match the paper.
constexpr int kPageWidth = 718;
constexpr int kPageHeight = 1047;  // 277 mm

// First and Count select a run of the MapRows result. Title is set on the first page only and
// Summary on the last page only; when no row is left for the last page its Count is 0.
struct TPagePlan {
    bool Title = false;
    bool Summary = false;
    int First = 0, Count = 0;
};

// Fills pages from the top and ends once the summary has found room, so even zero rows give one
// page with title and summary. Render repeats these band heights while drawing, so a height
// changed in one place must change in the other.
std::vector<TPagePlan> PlanPages(int rows)
{
    std::vector<TPagePlan> pages;
    const int body = kPageHeight - kFooterBand;
    TPagePlan page;
    page.Title = true;
    int y = kTitleBand;
    int next = 0;
    while (true) {
        // The body ends at 1047 - 32 = 1015. The title page holds 32 rows (150 + 32 * 27 = 1014),
        // a later page 37 (37 * 27 = 999).
        while (next < rows && y + kDetailBand <= body) {
            ++page.Count;
            ++next;
            y += kDetailBand;
        }
        // The summary needs 28 more units after the last row. With 31 rows it just fits on the
        // title page (987 + 28 = 1015); with 32 rows it moves to a second page that has no rows. A
        // fresh page starts at 0 and takes at least one row or the summary, so the loop ends.
        if (next == rows && y + kSummaryBand <= body) {
            page.Summary = true;
            pages.push_back(page);
            return pages;
        }
        pages.push_back(page);
        page = TPagePlan{};
        page.First = next;
        y = 0;
    }
}

QString DateText(const QDateTime& now)
{
    return QLocale::system().toString(now.date(), QLocale::ShortFormat);
}

}  // namespace

// Joins the access letters and, for a one-bit parameter, the bit's number: readable only with bit
// 3 gives "R(bit 3)". With neither right the letters stay empty.
std::string AccessText(int r, int w, int paramType, int bitIndex)
{
    std::string s = r && w ? "R/W" : r ? "R" : w ? "W" : "";
    if (paramType == dtOneBit)
        s += "(bit " + std::to_string(bitIndex) + ")";
    return s;
}

// The common source of all outputs; a null device gives no rows. The result is a copy, so it can
// be sorted out or measured without touching the device.
std::vector<TMapRow> MapRows(const TDeviceBase* device)
{
    std::vector<TMapRow> rows;
    if (!device)
        return rows;
    const TParamProp& g = device->ParamProps[pgAll];
    // Params and Rows are read in parallel by index, so entry i of both must describe the same
    // parameter. The loop stops at the shorter list.
    for (int i = 0; i < g.Params.Count && i < g.Rows.Count; ++i) {
        const TMBParamList* p = g.Params.Items[i];
        const TParamUI& u = g.Rows.Items[i];
        TMapRow row;
        row.No = i + 1;
        row.Access = AccessText(p->R, p->W, p->ParamType, p->BitIndex);
        row.Size = p->Size;
        // A parameter after a selector: one row per item, the item's value added to the address.
        if (u.ItemIndex >= 0) {
            row.Address = u.Address;
            row.Parameter = u.ItemText + " " + p->Name;
        } else {
            row.Address = p->Address;
            row.Parameter = p->Name;
        }
        // Uses the row's own address, not the parameter's, so the rows of a selector's items each
        // get the reference of the register they really name.
        row.Reference = ModbusReference(p->R, p->W, row.Address);
        rows.push_back(row);
    }
    return rows;
}

// A missing device or device info leaves the company and name empty but still writes the headings.
// Dates follow the system locale, so the same map can give different text on two machines. The
// time comes from the caller, not from the clock.
std::string MapCsvText(const TDeviceBase* device, const QDateTime& now)
{
    const std::string vendor = device && device->DevInfo ? device->DevInfo->Vendor : std::string();
    const std::string product = device && device->DevInfo ? device->DevInfo->ProductName : std::string();
    const QLocale locale = QLocale::system();
    std::string out = std::string(kReportTitle) + "\n\n";
    out += "Date," + (locale.toString(now.date(), QLocale::ShortFormat) + ' ' + locale.toString(now.time(), QLocale::LongFormat)).toStdString() + "\n";
    out += "Company," + vendor + "\n";
    out += "Device Name," + product + "\n\n";
    out += "No,ModBus,Address,R/W,Size,Parameter\n\n";
    for (const TMapRow& r : MapRows(device))
        out += std::to_string(r.No) + "," + Format("%5.5d", r.Reference) + "," + Format("0x%4.4X", r.Address) + "," +
               r.Access + "," + std::to_string(r.Size) + "," + r.Parameter + "\n";
    return out;
}

// Builds the whole page as one string. Texts from the device description go through HtmlEscape,
// because a name holding "<" or "&" would otherwise be read as markup. The total is the number of
// table rows, so a parameter listed for several selector items counts once per item.
std::string MapHtmlText(const TDeviceBase* device, const QDateTime& now)
{
    const std::string vendor = device && device->DevInfo ? device->DevInfo->Vendor : std::string();
    const std::string product = device && device->DevInfo ? device->DevInfo->ProductName : std::string();
    const std::vector<TMapRow> rows = MapRows(device);
    std::string out = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"><title>" +
                      std::string(kReportTitle) + "</title></head>\n<body style=\"font-family:Tahoma\">\n";
    out += "<h2 style=\"color:maroon;font-family:Arial\">" + std::string(kReportTitle) + "</h2>\n";
    out += "<p><b>Company :</b> " + HtmlEscape(vendor) + "<br><b>Device Name :</b> " + HtmlEscape(product) +
           "<br><b>Date : </b> " + DateText(now).toHtmlEscaped().toStdString() + "</p>\n";
    out += "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\">\n<tr><th>No</th><th>ModBus</th><th>Address</th>"
           "<th>R/W</th><th>Size</th><th>Parameter</th></tr>\n";
    for (const TMapRow& r : rows)
        out += "<tr><td>" + std::to_string(r.No) + "</td><td>" + Format("%5.5d", r.Reference + 1) + "</td><td>" +
               Format("%4.4X", r.Address) + "</td><td>" + HtmlEscape(r.Access) + "</td><td>" + std::to_string(r.Size) +
               "</td><td>" + HtmlEscape(r.Parameter) + "</td></tr>\n";
    out += "</table>\n<p align=\"right\">Total Num : " + std::to_string(rows.size()) + "</p>\n</body>\n</html>\n";
    return out;
}

// The device is looked up once here and kept; the page count, painting and saving read that
// pointer later. Call it again when the entry changes. A null entry clears the device, which then
// yields an empty map.
void TfrmMbReport::SetDeviceEntry(TDeviceXML* entry)
{
    DeviceEntry = entry;
    Device = entry ? entry->FirstBase() : nullptr;
}

// Both images are cleared first, so an empty or undecodable icon leaves none rather than the
// previous device's. Render tests them with isNull. Scaling ignores the aspect ratio, so a
// non-square icon is stretched to the square the layout reserves.
void TfrmMbReport::SetIcon(const std::string& base64)
{
    Icon64 = Icon32 = QImage();
    if (base64.empty())
        return;
    const QImage image = Base64ToImage(base64);
    if (image.isNull())
        return;
    const QImage clear = TransparentByCorner(image);
    Icon64 = clear.scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    Icon32 = clear.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Needs no printer, since the plan works in fixed units and does not ask the paint device for its
// size.
int TfrmMbReport::PageCount() const
{
    return int(PlanPages(int(MapRows(Device).size())).size());
}

// Returns the number of pages drawn, or 0 when painting cannot start on the device. The painter
// lives in this call, so the document is complete when it returns. The page size is not read from
// the device: the caller sets the layout with A4Layout before calling.
int TfrmMbReport::Render(QPagedPaintDevice* dev, const QDateTime& now)
{
    SetIcon(Device ? Device->Icon : std::string());
    const std::vector<TMapRow> rows = MapRows(Device);
    const std::vector<TPagePlan> pages = PlanPages(int(rows.size()));
    const QString vendor = QString::fromStdString(Device && Device->DevInfo ? Device->DevInfo->Vendor : std::string());
    const QString product = QString::fromStdString(Device && Device->DevInfo ? Device->DevInfo->ProductName : std::string());
    QPainter p(dev);
    if (!p.isActive())
        return 0;
    // Maps 96 dpi units to the device: at 300 dpi the factor is 3.125, so the 718 wide page covers
    // about 2244 dots.
    const double scale = dev->logicalDpiX() / 96.0;
    p.scale(scale, scale);
    const QColor maroon(128, 0, 0);
    // Texts are drawn in point sizes at the device's own resolution, without the scale above (it
    // places the 96 dpi bands): a pixel-size font under that scale is the screen's font engine of
    // the same face and size, and the preview's high-resolution replay spoils its glyphs for every
    // other widget.
    auto font = [&](const char* family, int points, bool bold) {
        QFont f(QString::fromLatin1(family));
        f.setPointSize(points);
        f.setBold(bold);
        return f;
    };
    // A text longer than its box (a long parameter or device name at the page edge) ends in an
    // ellipsis instead of being cut off unmarked; the CSV and HTML keep it whole.
    auto textIn = [&](const QRect& box, int flags, const QString& s, const QFont& f, const QColor& c) {
        // The box must be mapped before the transform is reset, as the text is then placed in
        // device dots. The restore also brings back the earlier pen and font, so a text call does
        // not change the colour of the lines drawn after it.
        const QRect onDevice = p.transform().mapRect(box);
        p.save();
        p.resetTransform();
        p.setFont(f);
        p.setPen(c);
        p.drawText(onDevice, flags, QFontMetrics(f, dev).elidedText(s, Qt::ElideRight, onDevice.width()));
        p.restore();
    };
    // The box runs to the right page edge, not to the next column, so the ellipsis marks only text
    // that would leave the page.
    auto text = [&](int x, int y, const QString& s, const QFont& f, const QColor& c) {
        textIn(QRect(x, y, kPageWidth - x, 40), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, s, f, c);
    };
    const QFont caption = font("Tahoma", 10, true);
    const QFont plain = font("Tahoma", 10, false);
    const QFont detail = font("Tahoma", 9, false);
    const QString deviceText = vendor + " / " + product;
    for (size_t n = 0; n < pages.size(); ++n) {
        const TPagePlan& page = pages[n];
        // The painter already starts on the first page, so a break is needed only before the later
        // ones.
        if (n > 0)
            dev->newPage();
        int y = 0;
        p.setPen(QPen(Qt::black, 1));
        if (page.Title) {
            p.drawLine(0, 0, kPageWidth, 0);
            text(22, 7, QString::fromLatin1(kReportTitle), font("Arial", 18, true), maroon);
            p.fillRect(5, 41, 357, 2, Qt::black);
            text(17, 51, QStringLiteral("Company :"), caption, maroon);
            text(125, 51, vendor, plain, Qt::black);
            text(17, 76, QStringLiteral("Device Name :"), caption, maroon);
            text(125, 76, product, plain, Qt::black);
            text(17, 100, QStringLiteral("Date : "), caption, maroon);
            text(125, 100, DateText(now), plain, Qt::black);
            if (!Icon64.isNull())
                p.drawImage(QPoint(642, 53), Icon64);
            p.fillRect(0, 123, kPageWidth, 2, Qt::black);
            const int heads[] = {17, 78, 169, 250, 306, 369};
            const char* const names[] = {"No", "ModBus", "Address", "R/W", "Size", "Parameter"};
            for (int c = 0; c < 6; ++c)
                text(heads[c], 130, QString::fromLatin1(names[c]), caption, maroon);
            // The same start height PlanPages assumes for the title page; the rows would run into
            // the footer if the two differed.
            y = kTitleBand;
        }
        for (int i = page.First; i < page.First + page.Count; ++i) {
            const TMapRow& r = rows[size_t(i)];
            p.setPen(Qt::black);
            p.drawLine(0, y, kPageWidth, y);
            const int ty = y + 6;
            text(17, ty, QString::number(r.No), detail, Qt::black);
            text(78, ty, QString::fromStdString(Format("%5.5d", r.Reference + 1)), detail, Qt::black);
            text(168, ty, QString::fromStdString(Format("%4.4X", r.Address)), detail, Qt::black);
            text(248, ty, QString::fromStdString(r.Access), detail, Qt::black);
            text(305, ty, QString::number(r.Size), detail, Qt::black);
            text(368, ty, QString::fromStdString(r.Parameter), detail, Qt::black);
            y += kDetailBand;
        }
        // Here y stands just below the last row, or at 0 on a page that carries only the summary.
        // The label ends at 666 and the count starts at 672.
        if (page.Summary) {
            textIn(QRect(400, y + 6, 266, 20), Qt::AlignRight | Qt::AlignTop, QStringLiteral("Total Num : "), caption, maroon);
            text(672, y + 6, QString::number(rows.size()), plain, Qt::black);
            p.setPen(Qt::black);
            p.drawLine(0, y + kSummaryBand - 1, kPageWidth, y + kSummaryBand - 1);
        }
        // The footer sits at a fixed 1015, however few rows the page has.
        const int fy = kPageHeight - kFooterBand;
        p.setPen(Qt::black);
        p.drawLine(0, fy, kPageWidth, fy);
        text(5, fy + 8, QString::fromLatin1(kReportTitle), plain, Qt::black);
        // The device text and its icon stay clear of the page number.
        const QRect deviceBox(206, fy + 8, 666 - 206 - (Icon32.isNull() ? 5 : 42), 20);
        // With an icon the box is 666 - 206 - 42 = 418 wide. The icon then starts at 629 at the
        // latest and ends at 661, five units before the page number.
        textIn(deviceBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, deviceText, plain, Qt::black);
        if (!Icon32.isNull()) {
            // Shortens the text exactly as textIn did, so the icon follows what was really drawn
            // and not the full name.
            const QString shown = QFontMetrics(plain, dev).elidedText(
                deviceText, Qt::ElideRight, p.transform().mapRect(deviceBox).width());
            // The width is measured in device dots and must go back to 96 dpi units, because the
            // icon is drawn under the scale: 625 dots at 3.125 are 200 units, which puts the icon
            // at 206 + 200 + 5 = 411.
            const double advance = QFontMetricsF(plain, dev).horizontalAdvance(shown) / scale;
            p.drawImage(QPoint(206 + int(advance) + 5, fy), Icon32);
        }
        textIn(QRect(666, fy + 8, 44, 20), Qt::AlignRight | Qt::AlignTop, QString::number(n + 1), plain, Qt::black);
    }
    return int(pages.size());
}

bool TfrmMbReport::SaveCsv(const QString& path, const QDateTime& now, QWidget* owner) const
{
    return SaveChosenFile(path, MapCsvText(Device, now), owner);
}

bool TfrmMbReport::SaveHtml(const QString& path, const QDateTime& now, QWidget* owner) const
{
    return SaveChosenFile(path, MapHtmlText(Device, now), owner);
}

namespace {

// Gives the 190 x 277 mm area the band constants are computed for. It must run before a painter
// starts on the device.
void A4Layout(QPagedPaintDevice* dev)
{
    dev->setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10),
                                   QPageLayout::Millimeter));
}

}  // namespace

bool TfrmMbReport::SavePdf(const QString& path, const QDateTime& now, QWidget* owner)
{
    // Rendered in memory first: the writer would truncate the chosen file before the first page.
    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    {
        // The block ends the writer's life before the buffer is read. When Render draws nothing,
        // the method leaves before the chosen file is touched.
        QPdfWriter pdf(&bytes);
        pdf.setTitle(QString::fromLatin1(kReportTitle));
        pdf.setResolution(300);
        A4Layout(&pdf);
        if (Render(&pdf, now) <= 0)
            return false;
    }
    return SaveChosenFile(path, bytes.data().toStdString(), owner);
}

// ---- preview

TfrmPrevReport::TfrmPrevReport(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmPrevReport"));
    setWindowTitle(QString::fromUtf8("미리보기"));
    setMinimumSize(800, 600);
    // A QPrinter is no QObject and gets no parent, so the destructor has to delete it.
    FPrinter = new QPrinter(QPrinter::HighResolution);
    A4Layout(FPrinter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("ActionToolBar1"));
    bar->setFixedHeight(42);
    bar->setIconSize(QSize(32, 32));
    auto add = [&](const char* name, const char* hint, QStyle::StandardPixmap icon, void (TfrmPrevReport::*slot)()) {
        QAction* a = bar->addAction(style()->standardIcon(icon), QString());
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(QString::fromUtf8(hint));
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    FSave = add("actSave", "저장하기", QStyle::SP_DialogSaveButton, &TfrmPrevReport::Save);
    FSetup = add("actSetPrinter", "프린터 설정하기", QStyle::SP_FileDialogDetailedView, &TfrmPrevReport::SetPrinter);
    FPrint = add("actPrint", "인쇄하기", QStyle::SP_DialogApplyButton, &TfrmPrevReport::Print);
    FExit = add("actExit", "나가기", QStyle::SP_DialogCloseButton, &TfrmPrevReport::Exit);
    bar->addSeparator();
    // An action serving as a text label; it is disabled so that it cannot be clicked.
    FPage = bar->addAction(QStringLiteral("Page : 0/0"));
    FPage->setObjectName(QStringLiteral("actPage"));
    FPage->setEnabled(false);
    FPrinters = new QComboBox(bar);
    FPrinters->setObjectName(QStringLiteral("cbxPrinter"));
    FPrinters->setMinimumWidth(240);
    FPrinters->setEnabled(false);
    bar->addWidget(FPrinters);
    // Clearing the list reports index -1, which must not become a printer name.
    connect(FPrinters, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i >= 0)
            FPrinter->setPrinterName(FPrinters->itemText(i));
    });
    layout->addWidget(bar);
    FPreview = new QPrintPreviewWidget(FPrinter, this);
    FPreview->setObjectName(QStringLiteral("QRPreview1"));
    // The preview widget asks for painting whenever it rebuilds its pages, so the report is
    // rendered afresh each time, with the date of that moment.
    connect(FPreview, &QPrintPreviewWidget::paintRequested, this,
            [this](QPrinter* printer) { FReport.Render(printer, QDateTime::currentDateTime()); });
    connect(FPreview, &QPrintPreviewWidget::previewChanged, this, [this] { UpdatePage(); });
    layout->addWidget(FPreview);
    // A graphics view gets its wheel and mouse events on its viewport, so the filter has to sit
    // there and not on the view.
    for (QGraphicsView* v : FPreview->findChildren<QGraphicsView*>())
        v->viewport()->installEventFilter(this);
}

// The preview holds a pointer to the printer and must go first. Deleting it here also takes it out
// of the dialog's children, so it is not deleted twice.
TfrmPrevReport::~TfrmPrevReport()
{
    delete FPreview;
    FPreview = nullptr;
    delete FPrinter;
}

// Entry 8 is the window title and 9 to 12 are the tooltips for save, setup, print and exit, in
// that order. A list shorter than 13 changes nothing, and the built-in texts stay.
void TfrmPrevReport::SetTexts(const TTList<std::string>& texts)
{
    if (texts.Count < 13)
        return;
    setWindowTitle(QString::fromStdString(texts.Items[8]));
    QAction* actions[] = {FSave, FSetup, FPrint, FExit};
    for (int i = 0; i < 4; ++i)
        actions[i]->setToolTip(QString::fromStdString(texts.Items[9 + i]));
}

void TfrmPrevReport::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // Only the first show builds the preview. The short timer lets the show event finish first,
    // and with this as its context it does not fire once the dialog is gone.
    if (!FBuilt) {
        FBuilt = true;
        QTimer::singleShot(10, this, [this] { OnPreview(); });
    }
}

void TfrmPrevReport::OnPreview()
{
    FPreview->fitToWidth();
    FPreview->setZoomMode(QPrintPreviewWidget::FitInView);
    FPreview->updatePreview();
    FPrinters->clear();
    FPrinters->setEnabled(false);
    const QStringList names = QPrinterInfo::availablePrinterNames();
    // Looked up before the list is filled: adding items to an empty combo selects the first one,
    // and its handler then switches the printer to that name. Setting the found index afterwards
    // switches it back.
    const int index = names.indexOf(FPrinter->printerName());
    TRACE_PLACE("TfrmPrevReport::OnPreview", "FormMbPrevReport");
    TraceMessage(4, "Printer : %x, %d", static_cast<unsigned>(reinterpret_cast<uintptr_t>(FPrinter)), index);
    // The printer's name is not among the available ones, as when none is installed. Printing is
    // disabled, but the pages can still be viewed and saved.
    if (index < 0) {
        FPrint->setEnabled(false);
    } else {
        FPrinters->addItems(names);
        FPrinters->setCurrentIndex(index);
        FPrinters->setEnabled(true);
        FPrint->setEnabled(true);
    }
    // Keeps the keyboard on the dialog itself, whose key handlers track Ctrl and take Escape.
    setFocus();
    UpdatePage();
}

void TfrmPrevReport::UpdatePage()
{
    FPage->setText(QStringLiteral("Page : %1/%2").arg(FPreview->currentPage()).arg(FPreview->pageCount()));
}

// Pages count from 1. A step past either end is ignored: on page 1, a step of -1 gives 0 and the
// page stays.
void TfrmPrevReport::NextPage(int step)
{
    const int page = FPreview->currentPage() + step;
    if (page >= 1 && page <= FPreview->pageCount())
        FPreview->setCurrentPage(page);
    UpdatePage();
}

// The filter is 1 for PDF, 2 for HTML and 3 for CSV; another number or an empty name saves
// nothing. The extension always follows the filter, so "map.csv" saved with filter 1 becomes
// "map.pdf".
void TfrmPrevReport::SaveAs(const QString& chosen, int filter)
{
    static const char* const exts[] = {".pdf", ".html", ".csv"};
    if (filter < 1 || filter > 3 || chosen.isEmpty())
        return;
    QString name = chosen;
    const int slash = name.lastIndexOf('/');
    const int dot = name.lastIndexOf('.');
    // Only a dot after the last slash belongs to the file name: "/out.d/map" keeps its folder and
    // becomes "/out.d/map.pdf".
    if (dot > slash)
        name.truncate(dot);
    name += QString::fromLatin1(exts[filter - 1]);
    const QDateTime now = QDateTime::currentDateTime();
    if (filter == 1)
        FReport.SavePdf(name, now, this);
    else if (filter == 2)
        FReport.SaveHtml(name, now, this);
    else
        FReport.SaveCsv(name, now, this);
}

void TfrmPrevReport::Save()
{
    const QString filters = QStringLiteral("PDF File(*.pdf);;HTML File(*.html);;CSV File(*.csv)");
    RunSaveDialog(this, filters, QStringLiteral("*.pdf"), [this, filters](const QString& name, const QString& chosen) {
        // The place in the filter list plus one is the number SaveAs expects, so both orders must
        // stay the same. "HTML File(*.html)" is at 1 and gives 2; an unknown filter gives 0 and
        // falls back to PDF.
        const int filter = int(filters.split(QStringLiteral(";;")).indexOf(chosen)) + 1;
        SaveAs(name, filter > 0 ? filter : 1);
    });
}

// Paints straight to the printer instead of replaying the preview. The page breaks agree because
// both go through Render.
void TfrmPrevReport::Print()
{
    FPrinter->setDocName(QString::fromLatin1(kReportTitle));
    FReport.Render(FPrinter, QDateTime::currentDateTime());
}

void TfrmPrevReport::SetPrinter()
{
    auto* dialog = new QPrintDialog(FPrinter, this);
    // The dialog edits the same printer object the preview uses, so accepted settings need a
    // repaint to show.
    OpenForAnswer(dialog, this, [this](int rc) {
        if (rc == QDialog::Accepted)
            FPreview->updatePreview();
    });
}

void TfrmPrevReport::Exit()
{
    // Set before accept() so that a further Escape during closing does not accept again.
    FExiting = true;
    accept();
}

void TfrmPrevReport::keyPressEvent(QKeyEvent* e)
{
    if (e->modifiers() & Qt::ControlModifier)
        FCtrlDown = true;
    // Handled before QDialog sees it, since the base class would answer Escape with reject() and
    // this dialog closes as accepted.
    if (e->key() == Qt::Key_Escape) {
        if (!FExiting)
            Exit();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TfrmPrevReport::keyReleaseEvent(QKeyEvent* e)
{
    // Any key's release clears the flag, even with Ctrl still held; the wheel handler therefore
    // also checks the modifiers of its own event.
    FCtrlDown = false;
    QDialog::keyReleaseEvent(e);
}

// Returning true keeps the event from the view. Wheel turns and double clicks are consumed here,
// while a press only moves the focus and goes on.
bool TfrmPrevReport::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::Wheel) {
        auto* w = static_cast<QWheelEvent*>(e);
        // Only the direction counts, not the distance: a delta of -120 gives +1, which means down
        // or the next page.
        const int step = w->angleDelta().y() < 0 ? 1 : -1;
        if (FCtrlDown || (w->modifiers() & Qt::ControlModifier)) {
            NextPage(step);
            return true;
        }
        auto* view = qobject_cast<QGraphicsView*>(static_cast<QWidget*>(watched)->parentWidget());
        QScrollBar* bar = view ? view->verticalScrollBar() : nullptr;
        if (!bar)
            return false;
        // The bar clamps its value, so an unchanged value means the end was reached, and the page
        // turns instead. At 390 of 400 the first notch moves to 400 and the next one turns the
        // page.
        const int before = bar->value();
        bar->setValue(before + step * 30);
        if (bar->value() == before)
            NextPage(step);
        else
            UpdatePage();
        return true;
    }
    if (e->type() == QEvent::MouseButtonDblClick) {
        // Switches between the two fits; from another zoom the first double click goes to page
        // width.
        if (FPreview->zoomMode() == QPrintPreviewWidget::FitToWidth)
            FPreview->fitInView();
        else
            FPreview->fitToWidth();
        return true;
    }
    if (e->type() == QEvent::MouseButtonPress)
        setFocus();
    return QDialog::eventFilter(watched, e);
}

}  // namespace mbdev
