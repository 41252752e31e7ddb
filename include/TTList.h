#pragma once
// The system's growable array. Count, Capacity and Items follow the virtual destructor in this
// order because other libraries read lists in place (children of a plug-in, property lists).
// Capacity goes 1, 2, 4, ...; Insert and Delete move the tail; operator[] checks its index.
#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

// Raised by TTList::operator[] for an index outside 0 .. Count-1.
class EArrayBounds : public std::out_of_range {
public:
    explicit EArrayBounds(int index, int count)
        : std::out_of_range("Array index " + std::to_string(index) + " out of bounds (count " +
                            std::to_string(count) + ")") {}
};

template <class T>
class TTList {
public:
    int Count = 0;
    int Capacity = 0;
    T* Items = nullptr;

    TTList() = default;
    TTList(const TTList& o) { CopyFrom(o); }
    TTList& operator=(const TTList& o)
    {
        if (this != &o) {
            Clear();
            CopyFrom(o);
        }
        return *this;
    }
    virtual ~TTList() { Clear(); }

    // Appends a copy; the new index, or -1 when the storage cannot grow (list unchanged).
    int Add(const T& item)
    {
        if (Count == Capacity) {
            // Growing frees the old storage, so an element of this list is copied out first.
            if (Owns(&item)) {
                const T copy(item);
                return Add(copy);
            }
            if (!Grow())
                return -1;
        }
        new (Items + Count) T(item);
        return Count++;
    }

    // Inserts before the element at index, 0 <= index < Count; any other index is refused.
    bool Insert(int index, const T& item)
    {
        if (index < 0 || index >= Count)
            return false;
        if (Add(item) < 0)
            return false;
        std::rotate(Items + index, Items + Count - 1, Items + Count);
        return true;
    }

    void Exchange(int a, int b)
    {
        if (a < 0 || a >= Count || b < 0 || b >= Count)
            return;
        std::swap(Items[a], Items[b]);
    }

    // Removes the element at index; the tail moves down and the removed element is destroyed
    // (for pointers: the object pointed to stays).
    bool Delete(int index)
    {
        if (index < 0 || index >= Count)
            return false;
        std::move(Items + index + 1, Items + Count, Items + index);
        --Count;
        Items[Count].~T();
        return true;
    }

    int IndexOf(const T& item) const
    {
        for (int i = 0; i < Count; ++i)
            if (Items[i] == item)
                return i;
        return -1;
    }

    void Clear()
    {
        for (int i = 0; i < Count; ++i)
            Items[i].~T();
        ::operator delete(Items);
        Items = nullptr;
        Count = Capacity = 0;
    }

    T& operator[](int index)
    {
        if (index < 0 || index >= Count)
            throw EArrayBounds(index, Count);
        return Items[index];
    }
    const T& operator[](int index) const
    {
        if (index < 0 || index >= Count)
            throw EArrayBounds(index, Count);
        return Items[index];
    }

    int GetCount() const { return Count; }

    T* begin() { return Items; }
    T* end() { return Items + Count; }
    const T* begin() const { return Items; }
    const T* end() const { return Items + Count; }

private:
    bool Owns(const T* p) const
    {
        return std::greater_equal<const T*>()(p, Items) && std::less<const T*>()(p, Items + Count);
    }

    bool Grow()
    {
        const int newCap = Capacity == 0 ? 1 : Count * 2;
        T* fresh = static_cast<T*>(::operator new(sizeof(T) * static_cast<size_t>(newCap), std::nothrow));
        if (!fresh)
            return false;
        for (int i = 0; i < Count; ++i) {
            new (fresh + i) T(std::move(Items[i]));
            Items[i].~T();
        }
        ::operator delete(Items);
        Items = fresh;
        Capacity = newCap;
        return true;
    }

    void CopyFrom(const TTList& o)
    {
        for (int i = 0; i < o.Count; ++i)
            Add(o.Items[i]);
    }
};
