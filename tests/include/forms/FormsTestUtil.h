#pragma once
// Helpers of the form tests: an owner that records change calls, a grid in a shown window, and
// answering modal dialogs from a timer.
#include "ClsValueList.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ChangeRecorder {
    struct Call {
        TPropChangeType Type;
        intptr_t ItemIndex;  // row's ItemIndex at the time of the call
        std::string Value;   // row's Value at the time of the call
        int Index;
    };
    std::vector<Call> Calls;
    std::function<TPropChangeResult(TPropValue*, TPropChangeType, void*)> Answer;

    TPropChangeResult Change(TPropValue* row, int index, TPropChangeType type, void* data)
    {
        Calls.push_back({type, row ? row->ItemIndex : -99, row ? std::string(row->Value) : std::string(), index});
        return Answer ? Answer(row, type, data) : pcrOk;
    }
    std::vector<TPropChangeType> Types() const
    {
        std::vector<TPropChangeType> t;
        for (const Call& c : Calls)
            t.push_back(c.Type);
        return t;
    }
};

// Runs fn on the first modal widget of type T that comes up; gives up (rejecting whatever is
// modal) after a minute so a test never hangs. The bound is on the clock, not on the ticks: a
// loaded machine fires fewer ticks and may take long to open the dialog.
template <class T>
void WhenModal(std::function<void(T*)> fn)
{
    auto* timer = new QTimer(qApp);
    timer->setObjectName("modalAnswer");
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    QObject::connect(timer, &QTimer::timeout, [timer, fn, waited] {
        QWidget* w = QApplication::activeModalWidget();
        if (auto* t = qobject_cast<T*>(w)) {
            timer->stop();
            timer->deleteLater();
            fn(t);
        } else if (waited->elapsed() > 60000) {
            timer->stop();
            timer->deleteLater();
            if (auto* d = qobject_cast<QDialog*>(w))
                d->reject();
            ADD_FAILURE() << "no modal dialog of the expected type came up";
        }
    });
    timer->start(5);
}

// While a modal window is up and an answer waits for it, turns the event loop until it is
// answered (bounded): windows open without waiting, their answers come later.
inline void WaitModalAnswers(int ms = 60000)
{
    vqxtest::WaitFor(
        [] {
            if (!QApplication::activeModalWidget())
                return true;
            for (QTimer* t : qApp->findChildren<QTimer*>("modalAnswer", Qt::FindDirectChildrenOnly))
                if (t->isActive())
                    return false;
            return true;
        },
        ms);
    QApplication::processEvents();
}

// Drops the modal answers that found no dialog, so they cannot answer one of a later test.
inline void CancelModalAnswers()
{
    for (QTimer* t : qApp->findChildren<QTimer*>("modalAnswer", Qt::FindDirectChildrenOnly))
        delete t;
}

inline QString ScreenshotPath(const char* name)
{
    QDir().mkpath(VQX_SCREENSHOT_DIR);
    return QString(VQX_SCREENSHOT_DIR) + "/" + name;
}

class GridFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(320, 240);
        grid = new TClsValueList(window.get());
        grid->setGeometry(0, 0, 320, 240);
        grid->OnChangeProp = TPropChangeEvent::Of<&ChangeRecorder::Change>(&rec);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 60000));
        window->activateWindow();
        (void)QTest::qWaitForWindowActive(window.get(), 60000);
    }
    void TearDown() override
    {
        CancelModalAnswers();
        window.reset();
        for (TPropValue* r : list)
            delete r;
    }

    TPropValue* Add(int kind, const char* name, const char* value = "", std::vector<std::string> items = {},
                    intptr_t itemIndex = -1, bool enabled = true)
    {
        auto* r = new TPropValue(kind, 0, name, value);
        if (!items.empty())
            r->SetItems(items);
        r->ItemIndex = itemIndex;
        r->Enabled = enabled;
        list.Add(r);
        return r;
    }
    void Show(int select = 0)
    {
        grid->SetItem(&list, true);
        grid->SetItemIndex(select);
        QApplication::processEvents();
    }
    // A row to type into over a row of the other kind, the first on show. Its value is the first
    // of its items; a format row (a mask given) holds "12:30" instead.
    TPropValue* ShowRowOver(int kind, const char* name, const char* mask, std::vector<std::string> items,
                            int otherKind)
    {
        const std::string value = mask ? "12:30" : items.front();
        TPropValue* row = Add(kind, name, value.c_str(), std::move(items), kind == pkListEdit ? 0 : -1);
        if (mask)
            row->SetEditMask(mask);
        Add(otherKind, "Other", "o");
        Show(0);
        return row;
    }
    QPoint At(int row, int x) const { return {x, grid->GetYOffsetFromIndex(row) + grid->RowHeight() / 2}; }
    void Click(int row, int x, Qt::KeyboardModifiers mods = {})
    {
        QTest::mouseClick(grid, Qt::LeftButton, mods, At(row, x));
        QApplication::processEvents();
    }
    void SelectByMouse(int row) { Click(row, 60); }
    // x of the value button face of a row
    int ButtonX() const
    {
        auto* sb = grid->findChild<QWidget*>("ScrollBar");
        return grid->width() - (sb->isHidden() ? 0 : sb->width()) - 8;
    }
    QLineEdit* Edit() const { return grid->findChild<QLineEdit*>("Edit"); }
    QLineEdit* MaskEdit() const { return grid->findChild<QLineEdit*>("MaskEdit"); }
    QWidget* Child(const char* name) const { return grid->findChild<QWidget*>(name); }
    void Type(QLineEdit* e, const char* text)
    {
        e->setFocus();
        e->selectAll();
        QTest::keyClicks(e, text);
    }
    // Types over the editor's text; a mask editor from its first place.
    void TypeOver(QLineEdit* e, bool mask, const char* text)
    {
        Type(e, "");
        if (mask)
            e->setCursorPosition(0);
        QTest::keyClicks(e, text);
    }
    void Key(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods = {})
    {
        QTest::keyClick(w, key, mods);
        QApplication::processEvents();
    }

    std::unique_ptr<QWidget> window;
    TClsValueList* grid = nullptr;
    ChangeRecorder rec;
    TPropList list;
};
