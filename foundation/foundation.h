// Shared foundations of every VelkVideo program: the platform layer and the utilities built on it.
#pragma once

#include "foundation/platform/platform.h"
