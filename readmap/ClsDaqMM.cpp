#include "ClsDaqMM.h"

#include "SharedMemory.h"

#include <QDateTime>

#include <algorithm>
#include <cstring>
#include <random>

std::string DaqMapName(const std::string& tagName)
{
    static thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> number(0, 9999);
    std::string name = QDateTime::currentDateTime().toString("MMddHHmmsszzz").toStdString() + "_" +
                       std::to_string(number(generator)) + tagName;
    if (name.size() > 99)
        name.resize(99);
    return name;
}

std::string DaqMapObjectName(const std::string& shareName)
{
    std::string s = shareName;
    for (char& c : s)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            c = '_';
    return s;
}

// ---------------------------------------------------------------- TfisSharedMemory

TfisSharedMemory::TfisSharedMemory() = default;

TfisSharedMemory::~TfisSharedMemory()
{
    CloseMemory();
}

bool TfisSharedMemory::CreateMemory()
{
    if (m_map || Size <= 0)
        return false;
    const std::string name = DaqMapObjectName(ShareName);
    auto map = std::make_unique<vqx::TSharedMemory>(name);
    if (!map->Open(static_cast<size_t>(Size)) || !map->Created())
        return false;
    auto mutex = std::make_unique<vqx::TNamedMutex>(name + kDaqMapMutexSuffix);
    if (!mutex->Open())
        return false;
    m_map = std::move(map);
    m_mutex = std::move(mutex);
    return true;
}

bool TfisSharedMemory::OpenMemory()
{
    if (m_map)
        return false;
    const std::string name = DaqMapObjectName(ShareName);
    auto map = std::make_unique<vqx::TSharedMemory>(name);
    // Opening makes a missing object; one made here means there was no map (dropping it unlinks it).
    if (!map->Open(static_cast<size_t>(Size > 0 ? Size : kDaqMapHeaderSize + kDaqMapRingSize)) || map->Created())
        return false;
    auto mutex = std::make_unique<vqx::TNamedMutex>(name + kDaqMapMutexSuffix);
    if (!mutex->Open() || mutex->Created())
        return false;
    m_map = std::move(map);
    m_mutex = std::move(mutex);
    return true;
}

uint8_t* TfisSharedMemory::MapMemory()
{
    return m_map ? static_cast<uint8_t*>(m_map->Data()) : nullptr;
}

bool TfisSharedMemory::UnMapMemory(void*)
{
    return m_map != nullptr;
}

bool TfisSharedMemory::CloseMemory()
{
    m_mutex.reset();
    m_map.reset();
    return true;
}

bool TfisSharedMemory::RequestOwnership()
{
    if (!m_map || !m_mutex)
        return false;
    // A holder that died leaves the mutex recovered; the ring then holds at worst a broken
    // record, which readers skip like one cut by a lap.
    const vqx::TLockResult r = m_mutex->Lock(Timeout);
    return r == vqx::TLockResult::Locked || r == vqx::TLockResult::Recovered;
}

bool TfisSharedMemory::ReleaseOwnership()
{
    if (!m_map || !m_mutex)
        return false;
    m_mutex->Unlock();
    return true;
}

// ---------------------------------------------------------------- TSharedMem

bool TSharedMem::MakeMapFile(TDAQMapHeader header)
{
    Size = header.RingSize + kDaqMapHeaderSize;
    ShareName = std::string(kDaqMapPrefix) + std::string(header.MapName, strnlen(header.MapName, sizeof header.MapName));
    if (!CreateMemory())
        return false;
    uint8_t* view = MapMemory();
    if (!view) {
        CloseMemory();
        return false;
    }
    std::memcpy(view, &header, sizeof header);
    UnMapMemory(view);
    return true;
}

// ---------------------------------------------------------------- TClsDaqMM

TClsDaqMM::~TClsDaqMM()
{
    SetOpenMemory(false, {});
}

bool TClsDaqMM::SetOpenMemory(bool open, const std::string& name)
{
    if (!open) {
        ReadBuffer.clear();
        ReadBuffer.shrink_to_fit();
        CloseMemory();
        return true;
    }
    ShareName = kDaqMapPrefix + name;
    ReadBuffer.clear();
    CloseMemory();
    Size = 0;
    if (!OpenMemory())
        return false;
    const uint8_t* view = MapMemory();
    if (!view) {
        CloseMemory();
        return false;
    }
    TDAQMapHeader header;
    std::memcpy(&header, view, sizeof header);
    UnMapMemory(const_cast<uint8_t*>(view));
    header.MapName[sizeof header.MapName - 1] = 0;
    if (name != header.MapName || header.RingSize < 2 || header.RingSize > kDaqMapRingSize * 1024) {
        CloseMemory();
        return false;
    }
    Size = kDaqMapHeaderSize + header.RingSize;
    ReadBuffer.assign(static_cast<size_t>(header.RingSize), 0);
    Ring.Reset();
    return true;
}

void TClsDaqMM::WriteData(int length, const void* data)
{
    if (length <= 0 || !data || !RequestOwnership())
        return;
    uint8_t* view = MapMemory();
    if (view) {
        auto* header = reinterpret_cast<TDAQMapHeader*>(view);
        Ring.SetBuffer(view + kDaqMapHeaderSize, Size - kDaqMapHeaderSize);
        header->WriteIndex = Ring.Push(static_cast<const unsigned char*>(data), length);
        UnMapMemory(view);
    }
    ReleaseOwnership();
}

uint8_t* TClsDaqMM::GetData(int& length)
{
    length = 0;
    if (!IsOpen())
        return nullptr;
    if (!RequestOwnership())
        return ReadBuffer.data();
    uint8_t* view = MapMemory();
    if (view) {
        const auto* header = reinterpret_cast<const TDAQMapHeader*>(view);
        Ring.SetBuffer(view + kDaqMapHeaderSize, Size - kDaqMapHeaderSize);
        const int writeIndex = header->WriteIndex;
        // A write index outside the ring would walk past the view.
        if (writeIndex >= 0 && writeIndex < Ring.Size) {
            Ring.WriteIndex = writeIndex;
            const int count = Ring.GetCount();
            if (count > 0)
                length = Ring.PopBuffer(ReadBuffer.data(), std::min<int>(count, static_cast<int>(ReadBuffer.size())));
        }
        UnMapMemory(view);
    }
    ReleaseOwnership();
    return ReadBuffer.data();
}

TDAQMapHeader* TClsDaqMM::GetHeader()
{
    if (!RequestOwnership())
        return nullptr;
    const uint8_t* view = MapMemory();
    if (view)
        std::memcpy(&Header, view, sizeof Header);
    ReleaseOwnership();
    return view ? &Header : nullptr;
}
