// The stand-in for the system's audio service: render endpoints listed in
// platform-sim/audio-endpoints.json (format at the top of audio_sim.cpp), buffers drained at
// 48 kHz of an injected clock, and each endpoint's written frames appended to a file that tests
// read.
#pragma once

#include <filesystem>
#include <string_view>

namespace pivora::platform::sim {

std::filesystem::path audio_endpoints_path(const std::filesystem::path& data_dir);

// The file that receives the frames written to the endpoint `id`, in the format the endpoint
// was initialised with (2 bytes a sample, its channels interleaved).
std::filesystem::path written_frames_path(const std::filesystem::path& data_dir,
                                          std::u16string_view id);

}  // namespace pivora::platform::sim
