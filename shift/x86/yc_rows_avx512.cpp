// The interleaving rows compiled for avx512, from the plain row's source and the x86 shuffles it has.
#define TAV_YC_TABLE kYcRowsAvx512
#define TAV_YC_X86_LEVEL 1
#include "shift/yc_rows_body.h"
