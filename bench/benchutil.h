// What every benchmark shares: the wall clock in seconds, from the performance counter.
#pragma once

#include <windows.h>

inline double Seconds()
{
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return double(now.QuadPart) / double(frequency.QuadPart);
}
