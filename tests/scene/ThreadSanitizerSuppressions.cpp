// The driver race suppression of this test program.
#include "support/DriverRaceSuppression.h"
