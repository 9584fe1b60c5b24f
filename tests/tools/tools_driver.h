// Runs VelkVideo64.exe with a command line and answers the message box it shows: the driver
// finds the box by its title under Xvfb, reads its text and presses OK.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velktest {

struct BoxReading {
  bool found = false;
  std::string text;
  uint32_t exitCode = 0xFFFFFFFF;
};

BoxReading RunAndAnswerBox(const std::string &arguments, const char *title);

// Runs VelkVideo64.exe and presses OK on every box of that title until the program ends (a
// tool's help comes as several boxes in a row): each box's text in order, and the exit code.
struct BoxesReading {
  std::vector<std::string> texts;
  uint32_t exitCode = 0xFFFFFFFF;
};
BoxesReading RunAnsweringBoxes(const std::string &arguments, const char *title, uint32_t timeoutMs = 180000);

}  // namespace velktest
