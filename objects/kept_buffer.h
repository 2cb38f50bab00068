// The large work buffers a processing object keeps from one render to the next. A job renders
// many times (the step-2 previews, the full-size render, a render again after going back from
// step 3), and at full size the first touch of fresh pages costs more than most of the work done
// in them; so the object keeps its block for the next render of the same size or a smaller one,
// and the memory goes when the object (the job) goes, or when it is released by hand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/core/work_memory.h"

namespace lv_objects {

class KeptBuffer {
  public:
    /// At least `bytes` bytes, uninitialised: whatever the last render left there. A block too
    /// small is released before a larger one is asked for, so that the two are never held at
    /// once. Null when the memory cannot be had (nothing is kept then).
    uint8_t* take(size_t bytes) {
        if (m_block && m_capacity >= bytes) return m_block.get();
        release();
        m_block = alloc_work<uint8_t>(bytes);
        m_capacity = m_block ? bytes : 0;
        return m_block.get();
    }

    /// Gives the block back.
    void release() {
        m_block.reset();
        m_capacity = 0;
    }

    /// The bytes kept now (0 when none).
    size_t capacity() const { return m_capacity; }

  private:
    WorkBuffer<uint8_t> m_block;
    size_t m_capacity = 0;
};

}  // namespace lv_objects
