/*
 * Holds the constant table of the modules a graph can use and the small objects that compute the
 * simple ones. Port arrays feed the entry table, from which module_catalog() builds descriptors,
 * each paired by its id with a factory. Objects made by those factories take their inputs by
 * position, so the order of ports in a table and the indices read in evaluate() have to agree.
 * Lookups by id go through a map built once from the same catalogue, which keeps the ports and
 * names but not the factory.
 */
#include "tavix/graph/module_catalog.h"

#include <algorithm>
#include <cmath>

namespace tavix::graph {
namespace {

using core::Signal;
using core::SignalKind;

// One port as a compile-time constant. The name is a view so that the tables can be constexpr;
// to_ports() turns it into an owned string when a descriptor is built.
struct PortSpec {
  std::string_view name;
  // True for a port that may be left unwired; it reaches the descriptor as 1, and a required port
  // as 0.
  bool optional;
  PortKind kind;
};

// One catalogue row. The id is also the key that factory_for() compares, so a spelling that
// differs between the two tables gives the module the fallback object without any error.
struct EntrySpec {
  std::string_view id;
  std::string_view display_name;
  std::string_view category;
  // Both spans only point at the port arrays below, which must therefore keep static storage. They
  // are left empty, and not read, when feedback_ports is set.
  std::span<const PortSpec> inputs;
  std::span<const PortSpec> outputs;
  bool feedback_ports;  // ports come from the feedback input table
};

// Each row is a pin identifier, the label shown as the port name, and the kind. Order matters
// twice: row i becomes input i + 1 of the feedback module, after "Device", and the leading rows
// are repeated as its outputs. A row inserted near the top changes both lists, while one appended
// at the end only adds an input.
constexpr core::DevicePin kFeedbackInputs[] = {
    {"rumble_strong", "Rumble (strong)", core::PinKind::Number},
    {"rumble_weak", "Rumble (weak)", core::PinKind::Number},
    {"lightbar_r", "Light Bar R", core::PinKind::Number},
    {"lightbar_g", "Light Bar G", core::PinKind::Number},
    {"lightbar_b", "Light Bar B", core::PinKind::Number},
    {"hd_l_amp", "HD Rumble L: Amplitude", core::PinKind::Number},
    {"hd_l_freq", "HD Rumble L: Frequency", core::PinKind::Number},
    {"hd_r_amp", "HD Rumble R: Amplitude", core::PinKind::Number},
    {"hd_r_freq", "HD Rumble R: Frequency", core::PinKind::Number},
    {"hd_rumble_l", "HD Rumble L (legacy)", core::PinKind::Number},
    {"hd_rumble_r", "HD Rumble R (legacy)", core::PinKind::Number},
    {"hd2_l_amp", "HD Rumble L: Amp (HF)", core::PinKind::Number},
    {"hd2_l_freq", "HD Rumble L: Freq (HF)", core::PinKind::Number},
    {"hd2_r_amp", "HD Rumble R: Amp (HF)", core::PinKind::Number},
    {"hd2_r_freq", "HD Rumble R: Freq (HF)", core::PinKind::Number},
    {"ds_l_amp", "DS Haptic L: Amplitude", core::PinKind::Number},
    {"ds_l_freq", "DS Haptic L: Frequency", core::PinKind::Number},
    {"ds_r_amp", "DS Haptic R: Amplitude", core::PinKind::Number},
    {"ds_r_freq", "DS Haptic R: Frequency", core::PinKind::Number},
    {"player_led", "Player LED", core::PinKind::Number},
    {"mic_led", "Mic LED", core::PinKind::Number},
    {"trigger_r_mode", "R.Trigger Mode", core::PinKind::Number},
    {"trigger_r_start", "R.Trigger Start", core::PinKind::Number},
    {"trigger_r_end", "R.Trigger End", core::PinKind::Number},
    {"trigger_r_strength", "R.Trigger Strength", core::PinKind::Number},
    {"trigger_r_freq", "R.Trigger Freq", core::PinKind::Number},
    {"trigger_r_strength2", "R.Trigger Strength 2", core::PinKind::Number},
    {"trigger_r_period", "R.Trigger Period", core::PinKind::Number},
    {"trigger_l_mode", "L.Trigger Mode", core::PinKind::Number},
    {"trigger_l_start", "L.Trigger Start", core::PinKind::Number},
    {"trigger_l_end", "L.Trigger End", core::PinKind::Number},
    {"trigger_l_strength", "L.Trigger Strength", core::PinKind::Number},
    {"trigger_l_freq", "L.Trigger Freq", core::PinKind::Number},
    {"trigger_l_strength2", "L.Trigger Strength 2", core::PinKind::Number},
    {"trigger_l_period", "L.Trigger Period", core::PinKind::Number},
    {"tp_l_amp", "Trackpad L: Amplitude", core::PinKind::Number},
    {"tp_l_freq", "Trackpad L: Frequency", core::PinKind::Number},
    {"tp_r_amp", "Trackpad R: Amplitude", core::PinKind::Number},
    {"tp_r_freq", "Trackpad R: Frequency", core::PinKind::Number},
    {"tp_l_click", "Trackpad L: Click", core::PinKind::Bool},
    {"tp_r_click", "Trackpad R: Click", core::PinKind::Bool},
    {"grip_l_click", "Grip L: Click", core::PinKind::Bool},
    {"grip_r_click", "Grip R: Click", core::PinKind::Bool},
};

// The extra outputs of "module.feedback_control" repeat the first five feedback rows.
constexpr std::size_t kFeedbackOutputRows = 5;

// From here on, kInN and kOutN describe the same module and are joined only by the row of kEntries
// that names them. A port's place in its array is its index in the spans and outputs the module
// objects work with.
constexpr PortSpec kIn0[] = {{"In", false, PortKind::Number}};
constexpr PortSpec kOut0[] = {{"Out", false, PortKind::Number}};
constexpr PortSpec kIn1[] = {{"In", false, PortKind::Any}};
constexpr PortSpec kOut1[] = {{"Out", false, PortKind::Any}};
constexpr PortSpec kIn2[] = {{"In", false, PortKind::Number}};
constexpr PortSpec kOut2[] = {{"Out", false, PortKind::Number}};
constexpr PortSpec kIn3[] = {{"In", false, PortKind::Any}, {"Trigger", false, PortKind::Bool}};
constexpr PortSpec kOut3[] = {{"Out", false, PortKind::Any}};
constexpr PortSpec kIn4[] = {{"In 1", false, PortKind::Number},
                             {"In 2", false, PortKind::Number},
                             {"In 3", false, PortKind::Number}};
constexpr PortSpec kOut4[] = {{"Out 1", false, PortKind::Number},
                              {"Out 2", false, PortKind::Number},
                              {"Out 3", false, PortKind::Number}};
constexpr PortSpec kIn5[] = {{"In", false, PortKind::Vec2}};
constexpr PortSpec kOut5[] = {{"Out", false, PortKind::Vec2}};
constexpr PortSpec kIn6[] = {{"In", false, PortKind::Vec2}};
constexpr PortSpec kOut6[] = {{"Out", false, PortKind::Vec2}};
constexpr PortSpec kIn7[] = {{"In 1", false, PortKind::Number}};
constexpr PortSpec kOut7[] = {{"Out 1", false, PortKind::Number}};
constexpr PortSpec kIn8[] = {{"In", false, PortKind::Vec2}};
constexpr PortSpec kOut8[] = {{"X", false, PortKind::Number}, {"Y", false, PortKind::Number}};
constexpr PortSpec kIn9[] = {{"X", false, PortKind::Number}, {"Y", false, PortKind::Number}};
constexpr PortSpec kOut9[] = {{"Out", false, PortKind::Vec2}};
constexpr PortSpec kIn10[] = {{"In", false, PortKind::Vec2}};
constexpr PortSpec kOut10[] = {{"Deflection", false, PortKind::Number},
                               {"Angle", false, PortKind::Number}};
// Only the device is required here; the reset and the six separate motion axes may stay unwired.
constexpr PortSpec kIn11[] = {
    {"Device", false, PortKind::Bank},   {"Reset", true, PortKind::Bool},
    {"Gyro X", true, PortKind::Number},  {"Gyro Y", true, PortKind::Number},
    {"Gyro Z", true, PortKind::Number},  {"Accel X", true, PortKind::Number},
    {"Accel Y", true, PortKind::Number}, {"Accel Z", true, PortKind::Number}};
constexpr PortSpec kOut11[] = {
    {"Out", false, PortKind::Vec2},   {"X", false, PortKind::Number},
    {"Y", false, PortKind::Number},   {"Lean", false, PortKind::Number},
    {"Lean!", false, PortKind::Bool}, {"Orientation", false, PortKind::Orientation},
    {"Map", false, PortKind::Bank}};
constexpr PortSpec kIn12[] = {{"Rotation", false, PortKind::Vec2},
                              {"Flick", true, PortKind::Vec2},
                              {"Flick On", true, PortKind::Bool}};
constexpr PortSpec kOut12[] = {{"Mouse Move (XY)", false, PortKind::Vec2},
                               {"Stick", false, PortKind::Vec2},
                               {"Flick", false, PortKind::Vec2}};
constexpr PortSpec kIn13[] = {{"Device", false, PortKind::Bank}};
constexpr PortSpec kOut13[] = {{"AutoMap", false, PortKind::Bank}};
constexpr PortSpec kIn14[] = {{"Device", false, PortKind::Bank}};
constexpr PortSpec kOut14[] = {{"AutoMap", false, PortKind::Bank}};
// The value comes first and the select second, as the fork in SimpleModule reads them: in[0] is
// routed and in[1] decides where to.
constexpr PortSpec kIn15[] = {{"in", false, PortKind::Bank}, {"select", false, PortKind::Number}};
constexpr PortSpec kOut15[] = {{"out_0", false, PortKind::Bank}, {"out_1", false, PortKind::Bank}};
// Here the select comes first, the reverse of the fork above. The selector takes in[0] as the
// choice and counts the candidates from in[1], so moving this port would make it route the select
// itself.
constexpr PortSpec kIn16[] = {{"select", false, PortKind::Number},
                              {"in_0", false, PortKind::Bank},
                              {"in_1", false, PortKind::Bank}};
constexpr PortSpec kOut16[] = {{"out", false, PortKind::Bank}};
constexpr PortSpec kIn17[] = {{"in_0", false, PortKind::Bank}, {"in_1", false, PortKind::Bank}};
constexpr PortSpec kOut17[] = {{"out", false, PortKind::Bank}};
constexpr PortSpec kIn18[] = {{"Device", false, PortKind::Bank}};
constexpr PortSpec kOut18[] = {{"AutoMap", false, PortKind::Bank}};
constexpr PortSpec kIn19[] = {{"Device", false, PortKind::Bank}};
constexpr PortSpec kOut19[] = {{"AutoMap", false, PortKind::Bank}};
constexpr PortSpec kIn20[] = {{"Device", false, PortKind::Bank}};
constexpr PortSpec kOut20[] = {{"AutoMap", false, PortKind::Bank}};
constexpr PortSpec kIn21[] = {{"in", false, PortKind::Bank}};
constexpr PortSpec kOut21[] = {{"out", false, PortKind::Bank}};
constexpr PortSpec kIn22[] = {{"in", false, PortKind::Bank}};
constexpr PortSpec kOut22[] = {{"Gate", false, PortKind::Bool},
                               {"Analog", false, PortKind::Number}};
// "module.feedback_control": ports built from the feedback input table.
constexpr PortSpec kIn24[] = {{"a", false, PortKind::Any}, {"b", false, PortKind::Any}};
constexpr PortSpec kOut24[] = {{"out", false, PortKind::Any}};
constexpr PortSpec kIn25[] = {{"a", false, PortKind::Any}, {"b", false, PortKind::Any}};
constexpr PortSpec kOut25[] = {{"out", false, PortKind::Any}};
constexpr PortSpec kIn26[] = {{"a", false, PortKind::Any}, {"b", false, PortKind::Any}};
constexpr PortSpec kOut26[] = {{"out", false, PortKind::Any}};
constexpr PortSpec kIn27[] = {{"a", false, PortKind::Any}, {"b", false, PortKind::Any}};
constexpr PortSpec kOut27[] = {{"out", false, PortKind::Any}};
constexpr PortSpec kIn28[] = {{"in", false, PortKind::Any}};
constexpr PortSpec kOut28[] = {{"out", false, PortKind::Any}};
constexpr PortSpec kIn29[] = {{"in", false, PortKind::Any}};
constexpr PortSpec kOut29[] = {{"out", false, PortKind::Any}};
constexpr PortSpec kIn30[] = {{"a", false, PortKind::Any}, {"b", false, PortKind::Any}};
// The maximum is output 0 and the minimum output 1, the order in which min_max() fills its values.
constexpr PortSpec kOut30[] = {{"max", false, PortKind::Any}, {"min", false, PortKind::Any}};
constexpr PortSpec kIn31[] = {{"in", false, PortKind::Any}, {"factor", true, PortKind::Number}};
constexpr PortSpec kOut31[] = {{"out", false, PortKind::Any}};
// The optional bounds are read by index in map_range(): 1 and 2 for the input range, 3 and 4 for
// the output range. An unwired one falls back to -1 for a minimum and 1 for a maximum.
constexpr PortSpec kIn32[] = {{"in", false, PortKind::Any},
                              {"in_min", true, PortKind::Number},
                              {"in_max", true, PortKind::Number},
                              {"out_min", true, PortKind::Number},
                              {"out_max", true, PortKind::Number}};
constexpr PortSpec kOut32[] = {{"out", false, PortKind::Any}};
constexpr PortSpec kIn33[] = {
    {"in", false, PortKind::Any}, {"min", true, PortKind::Number}, {"max", true, PortKind::Number}};
constexpr PortSpec kOut33[] = {{"out", false, PortKind::Any}};
constexpr PortSpec kIn34[] = {{"a", false, PortKind::Bool}, {"b", false, PortKind::Bool}};
constexpr PortSpec kOut34[] = {{"out", false, PortKind::Bool}};
constexpr PortSpec kIn35[] = {{"a", false, PortKind::Bool}, {"b", false, PortKind::Bool}};
constexpr PortSpec kOut35[] = {{"out", false, PortKind::Bool}};
constexpr PortSpec kIn36[] = {{"in", false, PortKind::Bool}};
constexpr PortSpec kOut36[] = {{"out", false, PortKind::Bool}};
constexpr PortSpec kIn37[] = {{"a", false, PortKind::Bool}, {"b", false, PortKind::Bool}};
constexpr PortSpec kOut37[] = {{"out", false, PortKind::Bool}};
constexpr PortSpec kIn38[] = {{"a", false, PortKind::Number}, {"b", false, PortKind::Number}};
constexpr PortSpec kOut38[] = {{"out", false, PortKind::Bool}};
constexpr PortSpec kIn39[] = {{"a", false, PortKind::Number}, {"b", false, PortKind::Number}};
constexpr PortSpec kOut39[] = {{"out", false, PortKind::Bool}};
constexpr PortSpec kIn40[] = {{"a", false, PortKind::Number}, {"b", false, PortKind::Number}};
constexpr PortSpec kOut40[] = {{"out", false, PortKind::Bool}};
constexpr PortSpec kIn41[] = {{"a", false, PortKind::Number}, {"b", false, PortKind::Number}};
constexpr PortSpec kOut41[] = {{"out", false, PortKind::Bool}};
constexpr PortSpec kIn42[] = {{"in", false, PortKind::Any}};
constexpr PortSpec kOut42[] = {{"changed", false, PortKind::Bool},
                               {"increased", false, PortKind::Bool},
                               {"decreased", false, PortKind::Bool}};
constexpr PortSpec kIn43[] = {{"in", false, PortKind::Bool}};
constexpr PortSpec kOut43[] = {{"out", false, PortKind::Bool}};
constexpr PortSpec kIn44[] = {
    {"increase", true, PortKind::Bool}, {"decrease", true, PortKind::Bool},
    {"reset", true, PortKind::Bool},    {"step", true, PortKind::Number},
    {"min", true, PortKind::Number},    {"max", true, PortKind::Number}};
constexpr PortSpec kOut44[] = {{"out", false, PortKind::Number}};
constexpr PortSpec kIn45[] = {{"freq", true, PortKind::Number},
                              {"phase", true, PortKind::Number},
                              {"retrig", true, PortKind::Bool}};
constexpr PortSpec kOut45[] = {{"out", false, PortKind::Number}};
constexpr PortSpec kIn46[] = {{"Trigger", true, PortKind::Bool}, {"Time", true, PortKind::Number}};
constexpr PortSpec kOut46[] = {{"Out", false, PortKind::Number}};

// The order of these rows is the order of the list module_catalog() returns. A new module needs a
// row here, and one in factory_for() too if an object of this file is to compute it.
constexpr EntrySpec kEntries[] = {
    {"module.delay", "Delay", "Processing", kIn0, kOut0, false},
    {"module.average", "Average", "Processing", kIn1, kOut1, false},
    {"module.dc_filter", "DC Filter", "Processing", kIn2, kOut2, false},
    {"module.sample_hold", "Sample and Hold", "Processing", kIn3, kOut3, false},
    {"module.response_curve", "Response Curve", "Processing", kIn4, kOut4, false},
    {"module.vec_response_curve", "Vec Response Curve", "Processing", kIn5, kOut5, false},
    {"module.vec_reshape", "Vec Reshaper", "Processing", kIn6, kOut6, false},
    {"module.twoway_response_curve", "Two-way Response Curve", "Processing", kIn7, kOut7, false},
    {"module.vec_to_axis", "Vec to Axis", "Converters", kIn8, kOut8, false},
    {"module.axis_to_vec", "Axis to Vec", "Converters", kIn9, kOut9, false},
    {"module.vec_to_deflection", "Vec to Deflection", "Converters", kIn10, kOut10, false},
    {"processing.gyro_3dof", "3DOF to 2D", "Processing", kIn11, kOut11, false},
    {"processing.rws", "RWS Aim", "Processing", kIn12, kOut12, false},
    {"module.automap_split", "AutoMap Splitter", "AutoMap", kIn13, kOut13, false},
    {"module.automap_collect", "AutoMap Collector", "AutoMap", kIn14, kOut14, false},
    {"module.automap_fork", "AutoMap Fork", "AutoMap", kIn15, kOut15, false},
    {"module.automap_selector", "AutoMap Selector", "AutoMap", kIn16, kOut16, false},
    {"module.automap_combiner", "AutoMap Combiner", "AutoMap", kIn17, kOut17, false},
    {"module.automap_response_curve", "AutoMap Response Curve", "AutoMap", kIn18, kOut18, false},
    {"module.automap_twoway_response_curve", "AutoMap Two-way Curve", "AutoMap", kIn19, kOut19,
     false},
    {"module.stick_rotation", "Gyro to Stick Rotation", "AutoMap", kIn20, kOut20, false},
    {"module.remapper", "Remapper", "AutoMap", kIn21, kOut21, false},
    {"module.map_action", "Map Action", "AutoMap", kIn22, kOut22, false},
    {"module.feedback_control", "Feedback Control", "AutoMap", {}, {}, true},
    {"math.add", "Add", "Math", kIn24, kOut24, false},
    {"math.subtract", "Subtract", "Math", kIn25, kOut25, false},
    {"math.multiply", "Multiply", "Math", kIn26, kOut26, false},
    {"math.divide", "Divide", "Math", kIn27, kOut27, false},
    {"math.abs", "Abs", "Math", kIn28, kOut28, false},
    {"math.negate", "Inverse", "Math", kIn29, kOut29, false},
    {"math.min_max", "Min/Max", "Math", kIn30, kOut30, false},
    {"math.quantize", "Quantize", "Math", kIn31, kOut31, false},
    {"math.map_range", "Map Range", "Math", kIn32, kOut32, false},
    {"math.clamp", "Clamp", "Math", kIn33, kOut33, false},
    {"logic.and", "AND", "Logic", kIn34, kOut34, false},
    {"logic.or", "OR", "Logic", kIn35, kOut35, false},
    {"logic.not", "NOT", "Logic", kIn36, kOut36, false},
    {"logic.xor", "XOR", "Logic", kIn37, kOut37, false},
    {"logic.equal", "Equal", "Logic", kIn38, kOut38, false},
    {"logic.not_equal", "Not Equal", "Logic", kIn39, kOut39, false},
    {"logic.greater_than", "Greater Than", "Logic", kIn40, kOut40, false},
    {"logic.less_than", "Less Than", "Logic", kIn41, kOut41, false},
    {"logic.has_changed", "Has Changed", "Logic", kIn42, kOut42, false},
    {"logic.delay", "Logic Delay", "Logic", kIn43, kOut43, false},
    {"logic.counter", "Counter", "Logic", kIn44, kOut44, false},
    {"generator.oscillator", "Oscillator", "Generator", kIn45, kOut45, false},
    {"generator.envelope", "Envelope", "Generator", kIn46, kOut46, false},
};

// --- module objects -----------------------------------------------------------------------------

bool any_vec2(std::span<const Signal> in) {
  // A single vec2 among the inputs is enough to turn the whole operation into a vec2 one; the
  // scalars beside it are then widened by vec().
  return std::any_of(in.begin(), in.end(), [](const Signal& s) { return s.is_vec2(); });
}

// Missing and empty inputs read as `fallback`.
float num(std::span<const Signal> in, std::size_t i, float fallback = 0.0f) {
  // The index test must come first, since it is what allows callers to ask for optional inputs
  // that the span does not reach.
  if (i >= in.size() || in[i].is_empty()) return fallback;
  return in[i].as_f32();
}

// Reads an input as a vec2, repeating a scalar in both components: 0.5 becomes {0.5, 0.5}, so
// adding it to {1, 2} gives {1.5, 2.5}. A missing or empty input becomes the fallback in both
// components.
core::Vec2 vec(std::span<const Signal> in, std::size_t i, float fallback = 0.0f) {
  if (i >= in.size() || in[i].is_empty()) return {fallback, fallback};
  if (in[i].is_vec2()) return in[i].vec2_value();
  const float v = in[i].as_f32();
  return {v, v};
}

// An input beyond the span is false, so a gate with too few inputs still has a defined result.
bool flag(std::span<const Signal> in, std::size_t i) {
  return i < in.size() && in[i].as_bool();
}

// Wraps a single result; the count has to be set along with the value because it tells how many of
// the values are outputs.
ModuleOutputs one(Signal s) {
  ModuleOutputs o;
  o.values[0] = s;
  o.count = 1;
  return o;
}

// Dividing by zero gives 0 instead of an infinity or NaN that would travel on through the graph.
// Negative zero compares equal to zero and is caught as well; a NaN divisor is not, and its NaN
// passes through.
float safe_div(float a, float b) {
  return b == 0.0f ? 0.0f : a / b;
}

// Selects the behaviour of a SimpleModule. None is the operation given to ids that have no factory
// row.
enum class Op {
  Add,
  Subtract,
  Multiply,
  Divide,
  Abs,
  MinMax,
  MapRange,
  And,
  Or,
  Not,
  Xor,
  Equal,
  NotEqual,
  Greater,
  Less,
  Fork,
  Selector,
  Combiner,
  None
};

// One class serves all operations that need nothing but their inputs. It holds only the operation,
// fixed at construction, so evaluate() gives the same outputs for the same inputs whatever was
// evaluated before.
class SimpleModule final : public ModuleObject {
 public:
  explicit SimpleModule(Op op) : op_(op) {}

  ModuleOutputs evaluate(std::span<const Signal> in) const override {
    switch (op_) {
      case Op::Add:
      case Op::Subtract:
      case Op::Multiply:
      case Op::Divide:
        return arithmetic(in);
      case Op::Abs:
        // A vec2 keeps its kind and loses the sign of each component separately: {-0.5, 0.25}
        // gives {0.5, 0.25}, not a length. Anything else goes through num(), so a missing input
        // gives 0.
        if (!in.empty() && in[0].is_vec2()) {
          const core::Vec2 v = in[0].vec2_value();
          return one(Signal::make_vec2(std::fabs(v.x), std::fabs(v.y)));
        }
        return one(Signal::make_float(std::fabs(num(in, 0))));
      case Op::MinMax:
        return min_max(in);
      case Op::MapRange:
        return map_range(in);
      case Op::And:
        return one(Signal::make_bool(flag(in, 0) && flag(in, 1)));
      case Op::Or:
        return one(Signal::make_bool(flag(in, 0) || flag(in, 1)));
      case Op::Not:
        // A missing input reads as false, so an unwired NOT gives true.
        return one(Signal::make_bool(!flag(in, 0)));
      case Op::Xor:
        return one(Signal::make_bool(flag(in, 0) != flag(in, 1)));
      case Op::Equal:
        // The four comparisons work on floats without a tolerance. A missing or empty side counts
        // as 0, so Equal is true for an unwired input against 0, while Greater and Less are strict
        // and false for equal values. A NaN on either side makes NotEqual true and the other three
        // false.
        return one(Signal::make_bool(num(in, 0) == num(in, 1)));
      case Op::NotEqual:
        return one(Signal::make_bool(num(in, 0) != num(in, 1)));
      case Op::Greater:
        return one(Signal::make_bool(num(in, 0) > num(in, 1)));
      case Op::Less:
        return one(Signal::make_bool(num(in, 0) < num(in, 1)));
      case Op::Fork: {
        // An absent value is passed on as an empty signal, unlike the output not chosen, which
        // gets a number.
        const Signal value = in.empty() ? Signal::empty() : in[0];
        // Only a float above 0.5 or a true bool sends the value to the second output. A select of
        // exactly 0.5, of any other kind, or missing leaves it on the first.
        const bool swap = in.size() > 1 && ((in[1].is_float() && in[1].float_value() > 0.5f) ||
                                            (in[1].is_bool() && in[1].bool_value()));
        ModuleOutputs o;
        // With a select of 0.7 the value lands in values[1] and values[0] becomes 0; with 0.2 it
        // is the other way round. Both are filled on every call, so the output that loses the
        // value drops to 0 and does not keep an earlier one.
        o.values[swap ? 1 : 0] = value;
        o.values[swap ? 0 : 1] = Signal::make_float(0.0f);
        o.count = 2;
        return o;
      }
      case Op::Selector:
        return selector(in);
      case Op::Combiner:
        return one(Signal::make_float(0.0f));
      case Op::None:
        break;
    }
    // Reached for Op::None: the result is a value-initialised ModuleOutputs.
    return {};
  }

 private:
  // Folds the inputs from left to right, which matters for subtraction and division: 8, 2, 2
  // divided gives (8 / 2) / 2 = 2. The loops run over the whole span, so the two ports of the
  // catalogue entries are no limit here.
  ModuleOutputs arithmetic(std::span<const Signal> in) const {
    // Factors of a product and divisors count as 1 when missing; everything else as 0.
    const bool product = op_ == Op::Multiply || op_ == Op::Divide;
    if (any_vec2(in)) {
      core::Vec2 acc = vec(in, 0);
      for (std::size_t i = 1; i < in.size(); ++i) {
        const core::Vec2 v = vec(in, i, product ? 1.0f : 0.0f);
        switch (op_) {
          case Op::Add:
            acc = {acc.x + v.x, acc.y + v.y};
            break;
          case Op::Subtract:
            acc = {acc.x - v.x, acc.y - v.y};
            break;
          case Op::Multiply:
            acc = {acc.x * v.x, acc.y * v.y};
            break;
          // Only the four arithmetic operations are sent here by evaluate(), so the default is
          // division. Each component is guarded on its own: {4, 6} by {2, 0} gives {2, 0}.
          default:
            acc = {safe_div(acc.x, v.x), safe_div(acc.y, v.y)};
            break;
        }
      }
      return one(Signal::make_vec2(acc));
    }
    // The first factor of a product starts at 1 when empty, so 1 * 3 still gives 3. An empty
    // dividend reads as 0, and so does the quotient of any ordinary divisor.
    float acc = num(in, 0, op_ == Op::Multiply ? 1.0f : 0.0f);
    for (std::size_t i = 1; i < in.size(); ++i) {
      const float v = num(in, i, product ? 1.0f : 0.0f);
      switch (op_) {
        case Op::Add:
          acc += v;
          break;
        case Op::Subtract:
          acc -= v;
          break;
        case Op::Multiply:
          acc *= v;
          break;
        default:
          // Once a zero divisor has made the running value 0, later ordinary divisors leave it at
          // 0: 6, 2, 0, 3 goes 3, 0, 0.
          acc = safe_div(acc, v);
          break;
      }
    }
    return one(Signal::make_float(acc));
  }

  // Finds both extremes in one pass, starting each from the first input so that one input alone is
  // its own maximum and minimum. An empty input inside the span takes part as 0: 5 and an empty
  // one give 5 and 0.
  static ModuleOutputs min_max(std::span<const Signal> in) {
    ModuleOutputs o;
    o.count = 2;
    if (any_vec2(in)) {
      core::Vec2 hi = vec(in, 0), lo = hi;
      for (std::size_t i = 1; i < in.size(); ++i) {
        const core::Vec2 v = vec(in, i);
        // The components are compared independently, so the result may be a vector that was not
        // among the inputs: {1, 4} and {3, 2} give a maximum of {3, 4} and a minimum of {1, 2}.
        hi = {std::fmax(hi.x, v.x), std::fmax(hi.y, v.y)};
        lo = {std::fmin(lo.x, v.x), std::fmin(lo.y, v.y)};
      }
      o.values[0] = Signal::make_vec2(hi);
      o.values[1] = Signal::make_vec2(lo);
      return o;
    }
    float hi = num(in, 0), lo = hi;
    for (std::size_t i = 1; i < in.size(); ++i) {
      // std::fmax and std::fmin prefer a number to a NaN, so one NaN input does not spoil the
      // result when another is a number.
      hi = std::fmax(hi, num(in, i));
      lo = std::fmin(lo, num(in, i));
    }
    o.values[0] = Signal::make_float(hi);
    o.values[1] = Signal::make_float(lo);
    return o;
  }

  // Maps linearly from the input range to the output range without clamping. With 0..1 onto 0..10,
  // an input of 0.5 gives 5 and an input of 2 gives 20. When no range is wired both are -1..1 and
  // the value keeps its size.
  static ModuleOutputs map_range(std::span<const Signal> in) {
    const float in_min = num(in, 1, -1.0f), in_max = num(in, 2, 1.0f);
    const float out_min = num(in, 3, -1.0f), out_max = num(in, 4, 1.0f);
    const float span = in_max - in_min;
    auto map = [&](float v) {
      // An input range of almost no width would divide by about zero; every value then maps to the
      // lower output bound. The absolute value lets a reversed range through, whose negative width
      // flips the direction.
      if (std::fabs(span) < 1.1920929e-7f) return out_min;
      return out_min + (out_max - out_min) * ((v - in_min) / span);
    };
    if (!in.empty() && in[0].is_vec2()) {
      const core::Vec2 v = in[0].vec2_value();
      return one(Signal::make_vec2(map(v.x), map(v.y)));
    }
    return one(Signal::make_float(map(num(in, 0))));
  }

  // Input 0 makes the choice and the rest are candidates. A bool picks the first or second; a
  // float from 0 to 1 is split evenly among all of them. Any other kind of select, or an empty
  // one, picks the first.
  static ModuleOutputs selector(std::span<const Signal> in) {
    // The number of candidates; the empty check keeps the unsigned subtraction from wrapping
    // round.
    const std::size_t n = in.empty() ? 0 : in.size() - 1;
    std::size_t pick = 0;
    if (!in.empty()) {
      const Signal& s = in[0];
      if (s.is_bool()) {
        pick = s.bool_value() ? 1 : 0;
      } else if (s.is_float() && n > 0) {
        // Clamping first keeps the product between 0 and n, so the later conversion to an index
        // cannot see a negative or huge value.
        const float c = std::clamp(s.float_value(), 0.0f, 1.0f);
        const float k = std::floor(c * static_cast<float>(n));
        // With two candidates 0.4 gives floor(0.8) = 0 and 0.5 gives floor(1.0) = 1. A select of 1
        // gives 2, one past the last index, which the minimum brings back to 1. A NaN passes
        // through the clamp but fails the comparison, so it picks 0 and is never converted to an
        // integer.
        pick = k >= 1.0f ? std::min(static_cast<std::size_t>(k), n - 1) : 0;
      }
    }
    // pick counts candidates, hence the + 1 to skip the select. The bound is still needed after
    // the steps above: a true bool picks the second candidate even when there is only one, and
    // there may be none. Such a choice, or an empty candidate, gives 0.
    if (pick + 1 >= in.size() || in[pick + 1].is_empty()) return one(Signal::make_float(0.0f));
    return one(in[pick + 1]);
  }

  Op op_;
};

// Works on the first input alone, component by component for a vec2, which stays a vec2. With the
// member defaults 0.25 gives -0.25.
class NegateModule final : public ModuleObject {
 public:
  ModuleOutputs evaluate(std::span<const Signal> in) const override {
    auto f = [this](float v) { return unipolar_ ? std::clamp(range_ - v, 0.0f, range_) : -v; };
    if (!in.empty() && in[0].is_vec2()) {
      const core::Vec2 v = in[0].vec2_value();
      return one(Signal::make_vec2(f(v.x), f(v.y)));
    }
    return one(Signal::make_float(f(num(in, 0))));
  }

 private:
  float range_ = 1.0f;
  bool unipolar_ = false;
};

// Rounds to a grid of `factor` steps per unit: with a factor of 4, 0.3 becomes round(1.2) / 4 =
// 0.25.
class QuantizeModule final : public ModuleObject {
 public:
  ModuleOutputs evaluate(std::span<const Signal> in) const override {
    // A wired factor takes the place of the member on each call and is not stored.
    const float factor = in.size() > 1 && !in[1].is_empty() ? in[1].as_f32() : factor_;
    const float v = num(in, 0);
    // A zero, negative or non-finite factor has no usable grid, so the value is returned
    // unrounded. This keeps the division below from ever having a zero divisor.
    if (!(std::isfinite(factor) && factor > 0.0f) || !std::isfinite(v)) {
      return one(Signal::make_float(v));
    }
    // std::round takes halves away from zero, so a factor of 2 sends 0.25 to 0.5 and -0.25 to
    // -0.5.
    return one(Signal::make_float(std::round(v * factor) / factor));
  }

 private:
  // Used while the factor input is missing or empty; 1 rounds to whole numbers.
  float factor_ = 1.0f;
};

// Limits the first input, each component separately for a vec2. The two bounds are chosen
// independently, so one may be wired while the other stays at its default.
class ClampModule final : public ModuleObject {
 public:
  ModuleOutputs evaluate(std::span<const Signal> in) const override {
    const float lo = in.size() > 1 && !in[1].is_empty() ? in[1].as_f32() : min_;
    const float hi = in.size() > 2 && !in[2].is_empty() ? in[2].as_f32() : max_;
    // The lower bound first, then the upper: with crossed bounds the upper one wins.
    auto c = [&](float v) {
      // Written out because std::clamp is undefined when the lower bound exceeds the upper. With
      // bounds 1 and 0, a value of 0.5 is raised to 1 and then cut to 0. A NaN value fails this
      // comparison and so becomes the lower bound.
      const float r = lo <= v ? v : lo;
      return r <= hi ? r : hi;
    };
    if (!in.empty() && in[0].is_vec2()) {
      const core::Vec2 v = in[0].vec2_value();
      return one(Signal::make_vec2(c(v.x), c(v.y)));
    }
    return one(Signal::make_float(c(num(in, 0))));
  }

 private:
  // The bounds that apply while their inputs are missing or empty.
  float min_ = -1.0f;
  float max_ = 1.0f;
};

// The operation is a template argument because a factory is called without arguments; each
// instance is a separate function that can stand in the constant table below.
template <Op op>
std::unique_ptr<ModuleObject> make_simple() {
  return std::make_unique<SimpleModule>(op);
}
template <class T>
std::unique_ptr<ModuleObject> make_module() {
  return std::make_unique<T>();
}

// Finds the factory by comparing ids exactly, in a scan run once for each entry while a catalogue
// is built. The result can always be called, so a descriptor never lacks a factory.
ModuleFactory factory_for(std::string_view id) {
  struct Row {
    std::string_view id;
    ModuleFactory factory;
  };
  static constexpr Row kRows[] = {
      {"math.add", make_simple<Op::Add>},
      {"math.subtract", make_simple<Op::Subtract>},
      {"math.multiply", make_simple<Op::Multiply>},
      {"math.divide", make_simple<Op::Divide>},
      {"math.abs", make_simple<Op::Abs>},
      {"math.negate", make_module<NegateModule>},
      {"math.min_max", make_simple<Op::MinMax>},
      {"math.quantize", make_module<QuantizeModule>},
      {"math.map_range", make_simple<Op::MapRange>},
      {"math.clamp", make_module<ClampModule>},
      {"logic.and", make_simple<Op::And>},
      {"logic.or", make_simple<Op::Or>},
      {"logic.not", make_simple<Op::Not>},
      {"logic.xor", make_simple<Op::Xor>},
      {"logic.equal", make_simple<Op::Equal>},
      {"logic.not_equal", make_simple<Op::NotEqual>},
      {"logic.greater_than", make_simple<Op::Greater>},
      {"logic.less_than", make_simple<Op::Less>},
      {"module.automap_fork", make_simple<Op::Fork>},
      {"module.automap_selector", make_simple<Op::Selector>},
      {"module.automap_combiner", make_simple<Op::Combiner>},
  };
  for (const Row& r : kRows) {
    if (r.id == id) return r.factory;
  }
  // Ids without a row, such as "module.delay" or "logic.counter", get an object whose evaluate()
  // ignores its inputs.
  return make_simple<Op::None>;
}

// Copies the names into the ports, so a descriptor can be changed or moved from without touching
// the constant tables. The order is kept.
std::vector<ModulePort> to_ports(std::span<const PortSpec> specs) {
  std::vector<ModulePort> ports;
  ports.reserve(specs.size());
  for (const PortSpec& s : specs) {
    ports.push_back({std::string(s.name), static_cast<std::uint8_t>(s.optional ? 1 : 0), s.kind});
  }
  return ports;
}

// Converts by numeric value, so the two enums must give the same number to each kind used in the
// feedback table, Number and Bool. Reordering either enum would mislabel the ports without a
// compile error.
PortKind port_kind(core::PinKind k) {
  return static_cast<PortKind>(static_cast<std::uint8_t>(k));
}

}  // namespace

// A view of the constant array, valid for as long as the program runs.
std::span<const core::DevicePin> feedback_input_table() {
  return kFeedbackInputs;
}

// Builds a new list on each call, which the caller owns; for repeated lookups by id, find_module()
// avoids that work.
std::vector<ModuleDescriptor> module_catalog() {
  std::vector<ModuleDescriptor> list;
  list.reserve(std::size(kEntries));
  for (const EntrySpec& e : kEntries) {
    ModuleDescriptor d;
    if (e.feedback_ports) {
      // The device goes first and is the only required input; each feedback row follows as an
      // optional one, named by its label and not by its pin identifier.
      d.inputs.push_back({"Device", 0, PortKind::Bank});
      for (const core::DevicePin& pin : kFeedbackInputs) {
        d.inputs.push_back({std::string(pin.display_name), 1, port_kind(pin.kind)});
      }
      d.outputs.push_back({"AutoMap", 0, PortKind::Bank});
      // The outputs are "AutoMap" and then the rows from "Rumble (strong)" to "Light Bar B", six
      // in all. The limit must not exceed the number of rows in the table.
      for (std::size_t i = 0; i < kFeedbackOutputRows; ++i) {
        const core::DevicePin& pin = kFeedbackInputs[i];
        d.outputs.push_back({std::string(pin.display_name), 0, port_kind(pin.kind)});
      }
    } else {
      d.inputs = to_ports(e.inputs);
      d.outputs = to_ports(e.outputs);
    }
    d.id = e.id;
    d.display_name = e.display_name;
    d.category = e.category;
    d.factory = factory_for(e.id);
    list.push_back(std::move(d));
  }
  return list;
}

const core::StringMap<CatalogEntry>& module_catalog_by_id() {
  // A function-local static is built on the first call, and the language makes that happen once
  // even when several threads arrive together. Later calls only return the reference.
  static const core::StringMap<CatalogEntry> map = [] {
    core::StringMap<CatalogEntry> m;
    // The temporary list lives until the loop ends, so its ports can be moved out instead of
    // copied. If two entries had the same id, the later one would replace the earlier.
    for (ModuleDescriptor& d : module_catalog()) {
      m.insert_or_assign(std::string(d.id), CatalogEntry{std::move(d.inputs), std::move(d.outputs),
                                                         d.id, d.display_name, d.category});
    }
    return m;
  }();
  return map;
}

// Returns null for an unknown id, which callers must check. A pointer that is not null leads into
// the shared map, which is not changed after it is built, so it may be kept and must not be
// deleted.
const CatalogEntry* find_module(std::string_view id) {
  const auto& map = module_catalog_by_id();
  auto it = map.find(id);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace tavix::graph
