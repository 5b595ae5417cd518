// The engine's two aim graphs: gyro aiming in real-world sensitivity ("pivora.gyro": the aim
// output, the measured turn and its peak) and the stick mouse ("pivora.stick_mouse": a stick
// through its response curve into mouse motion). Built when the engine is built or
// reconfigured; the event path writes their inputs and reads their published pins.
#pragma once

#include <vector>

#include "engine/engine_graph.h"
#include "engine/record_names.h"
#include "records/profile.h"

namespace pivora::engine {

inline constexpr std::string_view kGyroBank = "pivora.gyro";
inline constexpr std::string_view kStickMouseBank = "pivora.stick_mouse";

std::vector<graph::Node> gyro_aim_graph_nodes(const Gyro& gyro);
std::vector<graph::Node> stick_mouse_graph_nodes(const StickMouse& stick_mouse);

// The runnable graphs of the two node lists above.
EngineGraph build_gyro_aim_graph(const Profile& profile);
EngineGraph build_stick_mouse_graph(const Profile& profile);

}  // namespace pivora::engine
