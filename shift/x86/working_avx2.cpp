// The working-range rows compiled for avx2, from the plain row's source.
#define TAV_WORKING_TABLE kWorkingRowsAvx2
#include "shift/working_body.h"
