// Readers and writers of the gyro section and everything nested in it.

#include "records/profile_io.h"
#include "records/record_tables.h"

// Explicit instantiation definitions that make the compiler emit the RecordIo members for the gyro
// record and the records nested in it in this translation unit. C++ allows one such definition per
// type in a program, so a record listed here must not be instantiated this way in another source
// file.
template struct pivora::codec::RecordIo<pivora::records::Gyro>;
template struct pivora::codec::RecordIo<pivora::records::JsmResponse>;
template struct pivora::codec::RecordIo<pivora::records::RightStickCurve>;
template struct pivora::codec::RecordIo<pivora::records::ResponsePoint>;
template struct pivora::codec::RecordIo<pivora::records::GyroAcceleration>;
template struct pivora::codec::RecordIo<pivora::records::ImuFilter>;
template struct pivora::codec::RecordIo<pivora::records::FilterConfig>;
template struct pivora::codec::RecordIo<pivora::records::MotionConfig>;
template struct pivora::codec::RecordIo<pivora::records::Edge>;
template struct pivora::codec::RecordIo<pivora::records::Rotation>;
template struct pivora::codec::RecordIo<pivora::records::Flick>;
template struct pivora::codec::RecordIo<pivora::records::Trackball>;
template struct pivora::codec::RecordIo<pivora::records::MotionBinding>;
template struct pivora::codec::RecordIo<pivora::records::TurnBinding>;
