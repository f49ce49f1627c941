// The interleaved rows compiled for avx2, from the plain row's source.
#define TAV_INTERLEAVED_TABLE kInterleavedRowsAvx2
#include "gst/interleaved_body.h"
