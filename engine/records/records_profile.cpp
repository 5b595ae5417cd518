// Readers and writers of the profile root and its non-gyro sections.

#include "engine/records/profile_io.h"
#include "engine/records/record_tables.h"

// Emits the RecordIo members for the profile root and its sections as object code, so errors in
// their templates or tables surface while this unit compiles. The lines have no run-time order or
// state. The gyro types are instantiated in a separate unit, and a type must not appear in both.
template struct pivora::codec::RecordIo<pivora::engine::Profile>;
template struct pivora::codec::RecordIo<pivora::engine::Layer>;
template struct pivora::codec::RecordIo<pivora::engine::Action>;
template struct pivora::codec::RecordIo<pivora::engine::GamepadBinding>;
template struct pivora::codec::RecordIo<pivora::engine::PadShortcut>;
template struct pivora::codec::RecordIo<pivora::engine::InputConfig>;
template struct pivora::codec::RecordIo<pivora::engine::StickMouse>;
template struct pivora::codec::RecordIo<pivora::engine::StickZones>;
template struct pivora::codec::RecordIo<pivora::engine::TriggerStagesConfig>;
template struct pivora::codec::RecordIo<pivora::engine::TouchpadConfig>;
template struct pivora::codec::RecordIo<pivora::engine::FeedbackConfig>;
template struct pivora::codec::RecordIo<pivora::engine::SensorCalibration>;
