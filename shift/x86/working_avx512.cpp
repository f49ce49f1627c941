// The working-range rows compiled for avx512, from the plain row's source.
#define TAV_WORKING_TABLE kWorkingRowsAvx512
#include "shift/working_body.h"
