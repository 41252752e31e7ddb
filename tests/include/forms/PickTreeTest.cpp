// Which changes of a tree's current row are the operator's picks: a click and a key in the tree
// are; the focus arriving in a tree without a current row, and a refill that takes the current
// row away, are not.
#include "PickTree.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <string>
#include <vector>

namespace {

class PickTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        auto* lay = new QVBoxLayout(window.get());
        edit = new QLineEdit(window.get());
        tree = new TPickTree(window.get());
        lay->addWidget(edit);
        lay->addWidget(tree);
        for (const char* t : {"A", "B", "C"})
            new QTreeWidgetItem(tree, QStringList{QString::fromLatin1(t)});
        QObject::connect(tree, &TPickTree::currentItemPicked, [this](QTreeWidgetItem* item) {
            picks.push_back(item ? item->text(0).toStdString() : std::string("-"));
        });
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 60000));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 60000));
        edit->setFocus();
        ASSERT_TRUE(vqxtest::WaitFor([this] { return edit->hasFocus(); }, 60000));
    }

    std::unique_ptr<QWidget> window;
    QLineEdit* edit = nullptr;
    TPickTree* tree = nullptr;
    std::vector<std::string> picks;
};

TEST_F(PickTreeTest, TheFocusArrivingIsNoPick)
{
    // By the tab key and by a control that hides with the focus, the two ways the focus is handed on.
    QTest::keyClick(edit, Qt::Key_Tab);
    ASSERT_TRUE(vqxtest::WaitFor([this] { return tree->hasFocus(); }, 60000));
    ASSERT_NE(tree->currentItem(), nullptr) << "the tree did not take a current row on the focus";
    EXPECT_EQ(picks, std::vector<std::string>{});

    auto* again = new TPickTree(window.get());
    window->layout()->addWidget(again);
    new QTreeWidgetItem(again, QStringList{QStringLiteral("D")});
    std::vector<std::string> other;
    QObject::connect(again, &TPickTree::currentItemPicked, [&other](QTreeWidgetItem* item) {
        other.push_back(item ? item->text(0).toStdString() : std::string("-"));
    });
    QApplication::processEvents();
    tree->setFocus();
    ASSERT_TRUE(vqxtest::WaitFor([this] { return tree->hasFocus(); }, 60000));
    tree->hide();
    ASSERT_TRUE(vqxtest::WaitFor([again] { return again->hasFocus(); }, 60000)) << "the focus went elsewhere";
    EXPECT_NE(again->currentItem(), nullptr);
    EXPECT_EQ(other, std::vector<std::string>{});
}

TEST_F(PickTreeTest, AClickAKeyAndTheOwnersWordArePicks)
{
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(tree->topLevelItem(1)).center());
    QTest::keyClick(tree, Qt::Key_Down);
    QTest::keyClick(tree, Qt::Key_Up);
    tree->setCurrentItem(tree->topLevelItem(0));
    EXPECT_EQ(picks, (std::vector<std::string>{"B", "C", "B", "A"}));
}

TEST_F(PickTreeTest, ARefillThatTakesTheCurrentRowIsNoPick)
{
    tree->setCurrentItem(tree->topLevelItem(1));
    picks.clear();
    tree->Refill([this] { delete tree->topLevelItem(1); });
    EXPECT_NE(tree->currentItem(), nullptr) << "the tree moved its current row to a neighbour";
    tree->Refill([this] { tree->clear(); });
    EXPECT_EQ(picks, std::vector<std::string>{});
    // After a refill the picks are told again.
    new QTreeWidgetItem(tree, QStringList{QStringLiteral("E")});
    tree->setCurrentItem(tree->topLevelItem(0));
    EXPECT_EQ(picks, std::vector<std::string>{"E"});
}

}  // namespace
