// The analyzer's process entry and its Windows-side services (registry, loading a file).
#pragma once

#include <cstdint>

#include "analyzer/velkana.h"

struct HINSTANCE__;

// The module instance of the running program (the window icon comes from it).
extern HINSTANCE__ *g_velkAnaInstance;

// `VelkAnaMain`: entry for the command word; splits the line and runs. Returns 0.
int32_t VelkAnaMain(HINSTANCE__ *instance, char *line);
// `VelkAnaRun`: the analyzer's main; returns nonzero when the settings were written.
int VelkAnaRun(int count, char **words);
uint32_t VelkAnaRegGetDword(const char *key, const char *name, uint32_t fallback);
int VelkAnaRegSetDword(const char *key, const char *name, uint32_t value);
// `VelkAnaLoadFile`: appends a file's frame sizes; fatal when they cannot be had.
void VelkAnaLoadFile(VelkAna *a, const char *path);
// The drawing table of the window layer: its loaded OpenGL pointers and the fonts' text calls.
VelkAnaGfx VelkAnaLayerGfx();
