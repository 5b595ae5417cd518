// Readers and writers of the profile root and its non-gyro sections.

#include "records/profile_io.h"
#include "records/record_tables.h"

template struct pivora::codec::RecordIo<pivora::records::Profile>;
template struct pivora::codec::RecordIo<pivora::records::Layer>;
template struct pivora::codec::RecordIo<pivora::records::Action>;
template struct pivora::codec::RecordIo<pivora::records::GamepadBinding>;
template struct pivora::codec::RecordIo<pivora::records::PadShortcut>;
template struct pivora::codec::RecordIo<pivora::records::InputConfig>;
template struct pivora::codec::RecordIo<pivora::records::StickMouse>;
template struct pivora::codec::RecordIo<pivora::records::StickZones>;
template struct pivora::codec::RecordIo<pivora::records::TriggerStagesConfig>;
template struct pivora::codec::RecordIo<pivora::records::TouchpadConfig>;
template struct pivora::codec::RecordIo<pivora::records::FeedbackConfig>;
template struct pivora::codec::RecordIo<pivora::records::SensorCalibration>;
