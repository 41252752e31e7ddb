// The property panel's status line beside a plug-in's progress meter, at the width the panel has
// in a main window of the default size: the whole line shows, wrapped left of the meter.
#include "FormProperty.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

using namespace vqx::app;

namespace {

// The right column of a main window of the default size (1054 pixels wide) is 240 pixels wide.
constexpr int kDefaultPanelWidth = 240;

// The height the text takes wrapped at width, in the label's font.
int WrappedHeight(const QLabel& label, const QString& text, int width)
{
    return QFontMetrics(label.font()).boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).height();
}

// Whether every word of the text fits in width on a line of its own.
bool WordsFit(const QLabel& label, const QString& text, int width)
{
    for (const QString& word : text.split(' ', Qt::SkipEmptyParts))
        if (QFontMetrics(label.font()).horizontalAdvance(word) > width)
            return false;
    return true;
}

TEST(StatusLine, AUnitsBusyLineShowsWholeBesideTheProgressMeterAtTheDefaultWidth)
{
    const struct {
        const char* language;
        const char* line;
    } cases[] = {
        {"English", "unit 5 is reading: its parameters take edits when it ends, other edits wait until then"},
        {"Korean", "\xEC\x9C\xA0\xEB\x8B\x9B 5 \xEC\x9D\xBD\xEB\x8A\x94 \xEC\xA4\x91: \xEC\x9D\xB4 \xEC\x9C\xA0\xEB\x8B\x9B\xEC\x9D\x98 "
                   "\xED\x8C\x8C\xEB\x9D\xBC\xEB\xAF\xB8\xED\x84\xB0\xEB\x8A\x94 \xEB\x81\x9D\xEB\x82\x9C \xEB\x92\xA4 "
                   "\xED\x8E\xB8\xEC\xA7\x91\xED\x95\xA0 \xEC\x88\x98 \xEC\x9E\x88\xEA\xB3\xA0, \xEB\x8B\xA4\xEB\xA5\xB8 "
                   "\xED\x8E\xB8\xEC\xA7\x91\xEC\x9D\x80 \xEA\xB7\xB8\xEB\x95\x8C\xEA\xB9\x8C\xEC\xA7\x80 "
                   "\xEA\xB8\xB0\xEB\x8B\xA4\xEB\xA6\xBD\xEB\x8B\x88\xEB\x8B\xA4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        TfrmProp form;
        form.resize(kDefaultPanelWidth, 420);
        form.show();
        auto* status = form.findChild<QLabel*>("pnlStatus");
        ASSERT_NE(status, nullptr);
        // The meter as a device plug-in places it during a read: the right half of the panel, at
        // its foot, 20 pixels high.
        auto* meter = new QProgressBar;
        meter->setParent(status);
        const int w = status->width();
        meter->setGeometry(w / 2, std::max(0, status->height() - 24), w - w / 2 - 4, 20);
        meter->show();
        const QString line = QString::fromUtf8(c.line);
        status->setText(line);
        // The layout gives the panel its new height once the events of the change have run.
        const auto fits = [&] {
            const QRect room = status->contentsRect();
            return room.right() < meter->x() && WordsFit(*status, line, room.width()) &&
                   WrappedHeight(*status, line, room.width()) <= room.height();
        };
        QElapsedTimer waited;
        waited.start();
        while (!fits() && waited.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        const QRect room = status->contentsRect();
        EXPECT_LT(room.right(), meter->x()) << "the text runs under the meter";
        EXPECT_TRUE(WordsFit(*status, line, room.width())) << room.width();
        EXPECT_LE(WrappedHeight(*status, line, room.width()), room.height())
            << "the panel is " << status->height() << " pixels high, the text " << room.width() << " wide";
        // Without the meter the text takes the whole width again.
        meter->hide();
        waited.restart();
        while (status->contentsRect().right() < meter->x() && waited.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_EQ(status->contentsMargins(), QMargins());
    }
}

}  // namespace
