/*
 * Pins down a growing array, a byte ring over storage the caller supplies, and a property row that
 * owns its list of choices. Each test builds its own objects, so none depends on another having
 * run. The array tests use shared_ptr counts and heap-held strings to expose a lost or doubled
 * copy. The ring gets its buffer and a reset before the first push or pop.
 */
#include "ClsQueueMem.h"
#include "PropValue.h"
#include "TTList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

TEST(TTList, CapacityDoublesFromOne)
{
    TTList<int> l;
    EXPECT_EQ(l.Capacity, 0);
    EXPECT_EQ(l.Items, nullptr);
    // The fifth add finds all 4 slots taken and doubles to 8; the ninth finds 8 taken and goes to
    // 16.
    const int expected[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(l.Add(i * 10), i);
        EXPECT_EQ(l.Capacity, expected[i]) << "after " << i + 1 << " adds";
    }
    l.Clear();
    EXPECT_EQ(l.Count, 0);
    EXPECT_EQ(l.Capacity, 0);
    EXPECT_EQ(l.Items, nullptr);
}

TEST(TTList, InsertExchangeDeleteMoveTheTail)
{
    TTList<std::string> l;
    EXPECT_FALSE(l.Insert(0, "x")) << "insert into an empty list is refused";
    for (const char* s : {"a", "b", "c"})
        l.Add(s);
    EXPECT_FALSE(l.Insert(3, "end")) << "the end is not a place to insert";
    EXPECT_FALSE(l.Insert(-1, "neg"));
    EXPECT_TRUE(l.Insert(0, "first"));
    // The index counts after the insert before it: the list is now first, a, b, c, so mid lands in
    // front of b.
    EXPECT_TRUE(l.Insert(2, "mid"));
    auto text = [&] {
        std::string s;
        for (const auto& e : l)
            s += e + " ";
        return s;
    };
    EXPECT_EQ(text(), "first a mid b c ");
    l.Exchange(0, 4);
    l.Exchange(0, 5);  // out of range: nothing
    EXPECT_EQ(text(), "c a mid b first ");
    EXPECT_TRUE(l.Delete(1));
    // Four items are left after the delete above, so index 4, valid a moment ago, is now one past
    // the end.
    EXPECT_FALSE(l.Delete(4));
    EXPECT_EQ(text(), "c mid b first ");
    EXPECT_EQ(l.IndexOf("b"), 2);
}

TEST(TTList, IndexOutsideTheItemsRaises)
{
    TTList<int> l;
    EXPECT_THROW(l[0], EArrayBounds);
    l.Add(5);
    EXPECT_EQ(l[0], 5);
    EXPECT_THROW(l[-1], EArrayBounds);
    EXPECT_THROW(l[1], EArrayBounds);
}

TEST(TTList, RealObjectsAreMovedAndDestroyedExactlyOnce)
{
    // shared_ptr use counts show every copy made and every copy destroyed.
    auto token = std::make_shared<int>(7);
    {
        TTList<std::shared_ptr<int>> l;
        for (int i = 0; i < 5; ++i)
            l.Add(token);  // grows through 1, 2, 4, 8: moves, no leaked copies
        // Five elements and token itself; a copy left behind by a growth step would raise the
        // count.
        EXPECT_EQ(token.use_count(), 6);
        l.Insert(0, token);
        EXPECT_EQ(token.use_count(), 7);
        l.Delete(3);  // the removed element is destroyed
        EXPECT_EQ(token.use_count(), 6);
        TTList<std::shared_ptr<int>> copy(l);
        // The list is back to five elements, and its copy holds five of its own: 1 + 5 + 5.
        EXPECT_EQ(token.use_count(), 11);
    }
    EXPECT_EQ(token.use_count(), 1);
}

// The storage moves when the list grows; an element of the list itself handed to Add or Insert
// must still be copied whole (long texts live on the heap and would be read after free).
TEST(TTList, AddingOwnElementWhileGrowingCopiesItFirst)
{
    const std::string a(40, 'a'), b(40, 'b');
    struct Case {
        const char* what;
        bool insert;
        int source;
        std::vector<std::string> expected;
    } cases[] = {
        {"Add first", false, 0, {a, b, a}},
        {"Add last", false, 1, {a, b, b}},
        {"Insert first at 0", true, 0, {a, a, b}},
        {"Insert last at 0", true, 1, {b, a, b}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTList<std::string> list;
        list.Add(a);
        list.Add(b);
        ASSERT_EQ(list.Count, list.Capacity);  // the next one grows the storage
        // An insert also shifts the tail: with a and b moved up, slot 1 holds a, so reading source
        // 1 late would give a, a, b instead of b, a, b.
        if (c.insert)
            ASSERT_TRUE(list.Insert(0, list[c.source]));
        else
            ASSERT_EQ(list.Add(list[c.source]), 2);
        EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), c.expected);
    }
}

TEST(QueueMem, WrapsAroundAndDropsTheOldestWhenFull)
{
    unsigned char storage[5];
    TQueueMem<unsigned char> q;
    q.SetBuffer(storage, 5);
    q.Reset();
    // 0xFF is also a byte the ring can hold, so only GetCount tells an empty ring from a stored
    // 0xFF.
    EXPECT_EQ(q.Pop(), 0xFF) << "empty ring";
    const unsigned char a[] = {1, 2, 3};
    q.Push(a, 3);
    EXPECT_EQ(q.GetCount(), 3);
    EXPECT_EQ(q.Pop(), 1);
    EXPECT_EQ(q.Pop(), 2);
    const unsigned char b[] = {4, 5, 6};  // write index wraps past the end
    q.Push(b, 3);
    EXPECT_EQ(q.GetCount(), 4) << "a ring of 5 holds 4";
    q.Push(7);  // full: 3 is dropped
    EXPECT_EQ(q.GetCount(), 4);
    unsigned char out[8] = {};
    EXPECT_EQ(q.PopBuffer(out, q.GetCount()), 4);
    EXPECT_EQ(std::string(out, out + 4), std::string("\x04\x05\x06\x07"));
    EXPECT_EQ(q.GetCount(), 0);
}

TEST(PropValue, DefaultsAndAssignGiveTheTargetItsOwnList)
{
    TPropValue fresh;
    EXPECT_EQ(fresh.ItemIndex, -1);
    EXPECT_TRUE(fresh.Visible);
    EXPECT_TRUE(fresh.Expanded);
    EXPECT_EQ(fresh.MaxLength, 256);
    EXPECT_STREQ(fresh.Name, "");
    EXPECT_EQ(fresh.Items, nullptr);

    // On the heap so that it can be deleted before dst is read: a list pointer merely shared would
    // then dangle.
    auto* src = new TPropValue(pkList, 3, "Baud", "9600");
    src->SetItems({"4800", "9600", "19200"});
    src->ItemIndex = 1;
    src->SetEditMask("999");
    src->SavedItemIndex = 2;
    src->Marked = true;
    TPropValue dst;
    // The target already has a list, which Assign has to replace, not add to.
    dst.SetItems({"old"});
    dst.Assign(*src);
    delete src;
    ASSERT_NE(dst.Items, nullptr);
    EXPECT_EQ(*dst.Items, (TStrings{"4800", "9600", "19200"}));
    EXPECT_EQ(dst.SelectedItem(), "9600");
    EXPECT_STREQ(dst.Name, "Baud");
    EXPECT_EQ(dst.Category, 3);
    EXPECT_TRUE(dst.Marked);
    EXPECT_STREQ(dst.EditMask, "") << "the edit mask is not copied";
    // The source had 2 here, so the saved index does not carry over either.
    EXPECT_EQ(dst.SavedItemIndex, 0);
}

TEST(PropValue, TextsAreCutAndOutOfRangeSelectionIsEmpty)
{
    TPropValue r;
    r.SetUnit("kilometres/h");
    // Nine characters are kept of the twelve given.
    EXPECT_STREQ(r.Unit, "kilometre");
    r.SetItems({"a"});
    // Past the single item, and -1 for no selection, both read as empty text; nothing is thrown,
    // unlike an index outside a TTList.
    r.ItemIndex = 5;
    EXPECT_EQ(r.SelectedItem(), "");
    r.ItemIndex = -1;
    EXPECT_EQ(r.SelectedItem(), "");
}
