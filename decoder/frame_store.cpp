#include "decoder/frame_store.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace nixa {

BeaconFrame& FrameStore::append()
{
    const std::size_t block = m_size / kBlockSize;
    if (block == m_blocks.size())
        m_blocks.push_back(std::make_unique<BeaconFrame[]>(kBlockSize));
    BeaconFrame& frame = m_blocks[block][m_size % kBlockSize];
    frame = BeaconFrame{};  // a reused slot keeps nothing of an earlier batch
    ++m_size;
    return frame;
}

std::uint64_t FrameStore::NextGeneration()
{
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

void FrameStore::clear()
{
    m_generation = NextGeneration();
    // Keep the first block for the next batch; give the rest back.
    if (m_blocks.size() > 1)
        m_blocks.resize(1);
    m_size = 0;
}

std::size_t FrameStore::dropOldest(std::size_t keep)
{
    if (m_size <= keep)
        return 0;
    // Every block but the last is full, so dropping blocks only moves the indices down.
    const std::size_t blocks = (m_size - keep + kBlockSize - 1) / kBlockSize;
    m_blocks.erase(m_blocks.begin(), m_blocks.begin() + static_cast<std::ptrdiff_t>(blocks));
    const std::size_t dropped = std::min(m_size, blocks * kBlockSize);
    m_size -= dropped;
    // Every record has a new number: a reader must not take the rest for appended.
    m_generation = NextGeneration();
    return dropped;
}

void FrameStore::appendAll(FrameStore& other)
{
    if (m_size == 0) {
        std::swap(m_blocks, other.m_blocks);
        std::swap(m_size, other.m_size);
    } else {
        for (std::size_t i = 0; i < other.size(); ++i)
            append() = other[i];
    }
    other.clear();
}

}  // namespace nixa
