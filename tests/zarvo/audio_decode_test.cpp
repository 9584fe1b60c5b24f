// The audio decoder on blocks assembled bit by bit in the test.
#include "zarvo/audio/audio.h"

#include <gtest/gtest.h>
