// The interleaved rows compiled for avx512, from the plain row's source.
#define TAV_INTERLEAVED_TABLE kInterleavedRowsAvx512
#include "gst/interleaved_body.h"
