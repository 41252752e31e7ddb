#pragma once
// Byte ring over storage it does not own. One place always stays free, so a ring of size s
// holds at most s - 1 items; when full, the oldest item is dropped to make room.
template <class T>
class TQueueMem {
public:
    int Size = 0;
    int ReadIndex = 0;
    int WriteIndex = 0;
    T* Buffer = nullptr;

    void SetBuffer(T* storage, int size)
    {
        Buffer = storage;
        Size = size;
    }
    void Reset() { ReadIndex = WriteIndex = 0; }
    int GetCount() const { return Size > 0 ? ((WriteIndex - ReadIndex) % Size + Size) % Size : 0; }
    bool IsFull() const { return Size > 0 && (WriteIndex + 1) % Size == ReadIndex; }

    // Appends n items, dropping the oldest when full; answers the write index.
    int Push(const T* data, int n)
    {
        if (!Buffer || Size < 2)
            return WriteIndex;
        for (int i = 0; i < n; ++i) {
            if (IsFull())
                Pop();
            WriteIndex = (WriteIndex + 1) % Size;
            Buffer[WriteIndex] = data[i];
        }
        return WriteIndex;
    }
    int Push(const T& item) { return Push(&item, 1); }

    // The oldest item; 0xFF (all bits set) and no change when empty.
    T Pop()
    {
        if (ReadIndex == WriteIndex || !Buffer)
            return static_cast<T>(~T{});
        ReadIndex = (ReadIndex + 1) % Size;
        return Buffer[ReadIndex];
    }

    // Pops up to n items in order into out; answers how many.
    int PopBuffer(T* out, int n)
    {
        int got = 0;
        while (got < n && ReadIndex != WriteIndex)
            out[got++] = Pop();
        return got;
    }
};
