/*
 * Keeps a list that pairs each added tag with a read-only map reader of its own and passes calls
 * on to the readers by list index. Add creates the reader, Open attaches the maps, GetData and
 * GetHeader read through them, and Close detaches while the entries stay for a later Open. Delete
 * and Clear free the readers, never the tags.
 */
#include "ClsReadMapFile.h"

#include "IOList.h"
#include "Tracedaq.h"

namespace vqx {

TReadMapFile::TReadMapFile(void*) {}

TReadMapFile::~TReadMapFile()
{
    Clear();
}

void TReadMapFile::Add(TIOList* io)
{
    auto* reader = new TClsDaqMM;
    reader->ReadOnly = true;
    m_entries.push_back({io, reader});
}

int TReadMapFile::Open()
{
    int count = 0;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const TLinkIOData2& e = m_entries[i];
        const std::string tag = e.IO ? e.IO->TagName : std::string();
        const std::string map = e.IO ? e.IO->MapName : std::string();
        TRACE_PLACE("TReadMapFile::Open", "ClsReadMapFile");
        TraceMessage(0, "map open %d, %s: %s", static_cast<int>(i), tag.c_str(), map.c_str());
        // An entry without a tag counts as failed; a failure only leaves that entry unopened, and
        // the loop goes on with the next.
        if (e.IO && e.DaqMM->SetOpenMemory(true, map)) {
            ++count;
        } else {
            TRACE_PLACE("TReadMapFile::Open", "ClsReadMapFile");
            TraceMessage(0, "map open fail %d : %s, %s", static_cast<int>(i), tag.c_str(), map.c_str());
        }
    }
    TRACE_PLACE("TReadMapFile::Open", "ClsReadMapFile");
    TraceMessage(0, "map open ok");
    return count;
}

uint8_t* TReadMapFile::GetData(int index, int& length)
{
    length = 0;
    if (index < 0 || index >= Count())
        return nullptr;
    return m_entries[static_cast<size_t>(index)].DaqMM->GetData(length);
}

TDAQMapHeader* TReadMapFile::GetHeader(int index)
{
    if (index < 0 || index >= Count())
        return nullptr;
    return m_entries[static_cast<size_t>(index)].DaqMM->GetHeader();
}

void TReadMapFile::Close()
{
    for (TLinkIOData2& e : m_entries)
        e.DaqMM->SetOpenMemory(false, {});
}

void TReadMapFile::Delete(TIOList* io)
{
    // The entries behind the removed one move down by one index, so an index a caller kept for
    // them no longer fits.
    for (size_t i = m_entries.size(); i-- > 0;) {
        if (m_entries[i].IO == io) {
            delete m_entries[i].DaqMM;
            m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

void TReadMapFile::Clear()
{
    while (!m_entries.empty()) {
        delete m_entries.back().DaqMM;
        m_entries.pop_back();
    }
}

}  // namespace vqx
