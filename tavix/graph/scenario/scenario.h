// Integration scenarios of the graph tick, each a small JSON file: the graph (nodes with their
// parameters, links, subpatches and device bindings), the input samples tick by tick, and the
// values expected after chosen ticks. Format:
//
//   {
//     "dt": 0.0078125,                        seconds per tick (default 1/128)
//     "tolerance": 1e-5,                      for float comparisons (default 1e-5)
//     "lazy_preprocess": false, "capture_disabled": false,
//     "publish": true, "actions": true,       install the AutoMap publishing, the action modules'
//     "motion": true, "remapper": true        or the gyro-aim modules' evaluators (aim, 3DOF,
//     "touch_zones": true, "menu": true,      stick rotation), the remapper's, the touch zones
//     "area": true, "jsm": true               node's, the menu node's, the area mapper's or the
//                                             JoyShockMapper node's for this scenario
//     "nodes": [ { "id": 1, "type": "math.add", "inputs": [[0, 0], null],
//                  "outputs": ["a"], "output_count": 1, "key": "sdl:selected",
//                  "params": {...}, "stored_values": [...], "self_sink": true,
//                  "binding": {"device": "...", "pins": [...], "wiring": [[[0, 1]], ...],
//                              "feedback_channels": [...], "channel_wires": [[[0, 1]], ...],
//                              "upstream": ["key", [pins]], "fallback_device": "...",
//                              "feedback_target": "...",
//                              "feedback_returns": [{"source": "...", "gains": [...]}]},
//                  "subpatch": {"nodes": [...], "outlets": [[2, 0]]} } ],
//     "ticks": [ { "repeat": 1,
//                  "set": {"bank": {"pin": value}}, "unset": [["bank", "pin"]],
//                  "edit": {"<node id>": {"param": value}}  (null removes the parameter),
//                  "expect": { "working": {"bank": {"pin": value}}, "output": {...},
//                              "node": {...} (banks nodes published in that tick),
//                              "captured": {"<key>": [values]}, "display": {...},
//                              "ports": {"<id>:<port>": value}, "new_keys": ["..."],
//                              "scope": {"<key>": [[present, value], ...]},
//                              "no_captured": ["<key>"], "no_display": ["<key>"] } } ]
//   }
//
// "expect" also takes "source" (the preprocessed bus), compared as "working" is. A key that is not
// listed here fails the scenario with a message naming it, wherever it stands; a step may carry
// a "comment".
//
// Values: a number is a Float, true/false a Bool, [x, y] a Vec2, [x, y, z, w] a Quat,
// {"int": n} an Int and null the empty signal (for an expected pin: absent or empty).
// Node "inputs" entries are [node index, port] or null; a node's "output_count" defaults to
// the number of its "outputs" (or the catalogue's, for catalogued types).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavix::graph::scenario {

// Runs one scenario; every mismatch is a failure message naming the tick and the value.
std::vector<std::string> run_scenario(const nlohmann::json& scenario);

// The scenario files of the folder, sorted by name.
std::vector<std::filesystem::path> scenario_files(const std::filesystem::path& folder);

}  // namespace tavix::graph::scenario
