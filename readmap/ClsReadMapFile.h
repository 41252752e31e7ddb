#pragma once
// The reader of a set of IO tags' sample maps: one entry per added tag, each with its own map
// reader, so several entries of one tag read the same records independently.
#include "ClsDaqMM.h"

#include <vector>

struct TIOList;

namespace vqx {

struct TLinkIOData2 {
    TIOList* IO = nullptr;      // not owned
    TClsDaqMM* DaqMM = nullptr; // owned
};

class VQX_READMAP_API TReadMapFile {
public:
    explicit TReadMapFile(void* owner = nullptr);
    ~TReadMapFile();
    TReadMapFile(const TReadMapFile&) = delete;
    TReadMapFile& operator=(const TReadMapFile&) = delete;

    // A new entry for io; its map opens with Open.
    void Add(TIOList* io);
    // Opens every entry's map; answers how many opened.
    int Open();
    // The bytes the entry's writer added since this entry's previous call (see TClsDaqMM).
    uint8_t* GetData(int index, int& length);
    // A copy of the entry's map header; null for an index outside the entries.
    TDAQMapHeader* GetHeader(int index);
    void Close();
    // Removes the last entry of io.
    void Delete(TIOList* io);
    void Clear();
    int Count() const { return static_cast<int>(m_entries.size()); }

private:
    std::vector<TLinkIOData2> m_entries;
};

}  // namespace vqx
