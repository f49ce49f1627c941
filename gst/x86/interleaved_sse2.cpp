// The interleaved rows compiled for sse2, from the plain row's source.
#define TAV_INTERLEAVED_TABLE kInterleavedRowsSse2
#include "gst/interleaved_body.h"
