/*
 * Pairs a recursive mutex with an atomic holder id and a depth count that is touched only while
 * the mutex is held.
 */
#include "CriticalSection.h"

namespace vqx {

void TCriticalSection::Enter()
{
    m_mutex.lock();
    m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++m_depth;
}

bool TCriticalSection::TryEnter()
{
    if (!m_mutex.try_lock())
        return false;
    m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++m_depth;
    return true;
}

bool TCriticalSection::Leave()
{
    if (!HeldByCurrentThread())
        return false;
    // Clear the holder before unlocking; a later store could wipe out the id of the next thread to
    // enter.
    if (--m_depth == 0)
        m_owner.store(std::thread::id{}, std::memory_order_relaxed);
    m_mutex.unlock();
    return true;
}

bool TCriticalSection::HeldByCurrentThread() const
{
    return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

int TCriticalSection::Depth() const { return HeldByCurrentThread() ? m_depth : 0; }

}  // namespace vqx
