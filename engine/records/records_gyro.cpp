// Readers and writers of the gyro section and everything nested in it.

#include "engine/records/profile_io.h"
#include "engine/records/record_tables.h"

// Explicit instantiation makes the compiler emit the members of RecordIo for these gyro types
// here, even though nothing in this unit calls them. The template and its tables come in through
// the two headers. A type may have just one such definition in a program, so none of these may be
// instantiated again in another source file.
template struct pivora::codec::RecordIo<pivora::engine::Gyro>;
template struct pivora::codec::RecordIo<pivora::engine::JsmResponse>;
template struct pivora::codec::RecordIo<pivora::engine::RightStickCurve>;
template struct pivora::codec::RecordIo<pivora::engine::ResponsePoint>;
template struct pivora::codec::RecordIo<pivora::engine::GyroAcceleration>;
template struct pivora::codec::RecordIo<pivora::engine::ImuFilter>;
template struct pivora::codec::RecordIo<pivora::engine::FilterConfig>;
template struct pivora::codec::RecordIo<pivora::engine::MotionConfig>;
template struct pivora::codec::RecordIo<pivora::engine::Edge>;
template struct pivora::codec::RecordIo<pivora::engine::Rotation>;
template struct pivora::codec::RecordIo<pivora::engine::Flick>;
template struct pivora::codec::RecordIo<pivora::engine::Trackball>;
template struct pivora::codec::RecordIo<pivora::engine::MotionBinding>;
template struct pivora::codec::RecordIo<pivora::engine::TurnBinding>;
