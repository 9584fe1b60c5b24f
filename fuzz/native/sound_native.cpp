// The native build plays no sound: the handle's sound-track service has no callbacks there, which
// every caller checks. The Windows service (zarvo/sound.cpp) needs the system's threads and timers.
#include "zarvo/zarvo.h"

const ZarvoSoundService g_zarvoSoundService = {};
