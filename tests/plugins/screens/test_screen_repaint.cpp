// Repainting a screen costs no memory: what Qt caches to paint a look is made once.
// The cache's fill level is declared for tests only; this file is built without the shared
// precompiled header so the declaration is seen.
#define Q_TEST_QPIXMAPCACHE
#include <QPixmapCache>

#include "ScreenSuiteTraits.h"

#include <QApplication>

#include <gtest/gtest.h>

using namespace screentest;

namespace {

using screentest::ScreenSuite;
using screentest::Screens;
TYPED_TEST_SUITE(ScreenSuite, Screens);

// Covered and shown again, a screen paints the same look: the pixmap cache already holds every
// piece of it after the first paint, so it does not grow with each re-exposure.
TYPED_TEST(ScreenSuite, RepaintsAddNothingToThePixmapCache)
{
    using S = TypeParam;
    this->F.Canvas.show();
    auto v = S::Make(this->F);
    v->setGeometry(0, 0, 700, 450);
    v->show();
    S::Add(*v, this->F, {this->F.Temp, this->F.Flow});
    QApplication::processEvents();
    // The first paint fills the cache with what the look needs.
    (void)v->grab();
    QApplication::processEvents();
    const int first = QPixmapCache::totalUsed();
    for (int k = 0; k < 20; ++k) {
        SCOPED_TRACE(k);
        // A window laid over the screen and taken away again: the screen paints anew.
        QWidget cover(&this->F.Canvas);
        cover.setGeometry(0, 0, 700, 450);
        cover.show();
        cover.hide();
        (void)v->grab();
        QApplication::processEvents();
        EXPECT_EQ(QPixmapCache::totalUsed(), first);
    }
}

}  // namespace
