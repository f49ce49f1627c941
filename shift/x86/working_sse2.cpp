// The working-range rows compiled for sse2, from the plain row's source.
#define TAV_WORKING_TABLE kWorkingRowsSse2
#include "shift/working_body.h"
