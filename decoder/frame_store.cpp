#include "decoder/frame_store.h"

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

void FrameStore::clear()
{
    // Keep the first block for the next batch; give the rest back.
    if (m_blocks.size() > 1)
        m_blocks.resize(1);
    m_size = 0;
}

}  // namespace nixa
