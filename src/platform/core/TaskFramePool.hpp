#pragma once

#include "platform/core/BlockPool.hpp"

namespace hr {

/// The scheduler's coroutine frames, recycled by size: a task started again allocates nothing after the
/// first time that many frames of its size were alive at once.
using TaskFramePool = BlockPool;

} // namespace hr
