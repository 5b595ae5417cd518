#include "desktop/capture/batch_capture.h"

#include <gtest/gtest.h>
