// Zarvo encoding library: the interface the compressor driver and the mixers use. The bit packing
// below is shared by both encoder generations.
#pragma once

#include "zarvocomp/bits.h"

// ---------------------------------------------------------------------------------------------
// Compression context, encoder worker pool, colour intake and size estimate.
#include "zarvocomp/context.h"
#include "zarvocomp/mix.h"

// ---------------------------------------------------------------------------------------------
// Generation-2 frame encoder.
#include "zarvocomp/gen2/gen2enc.h"
#include "zarvocomp/gen2/gen2enc_motion.h"

// ---------------------------------------------------------------------------------------------
// Audio encoder.
#include "zarvocomp/audio/audioenc.h"
