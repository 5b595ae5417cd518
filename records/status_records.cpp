#include "records/status_records.h"

#include "records/status_tables.h"

#define PIVORA_INSTANTIATE_STATUS_RECORD_IO(R) \
  template struct pivora::codec::RecordIo<pivora::records::R>;
PIVORA_STATUS_RECORDS(PIVORA_INSTANTIATE_STATUS_RECORD_IO)
#undef PIVORA_INSTANTIATE_STATUS_RECORD_IO
