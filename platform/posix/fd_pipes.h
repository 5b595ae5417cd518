// Pipe ends over descriptors this process owns, for the other posix sources.
#pragma once

#include <memory>

#include "pivora/platform/pipes.h"

namespace pivora::platform::posix {

// Each takes the descriptor over and closes it when it goes.
std::unique_ptr<PipeReader> owned_pipe_reader(int fd);
std::unique_ptr<PipeWriter> owned_pipe_writer(int fd);

}  // namespace pivora::platform::posix
