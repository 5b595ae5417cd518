#include "desktop/calibration/session.h"

#include <gtest/gtest.h>
