// Runs VelkVideo64.exe with a command line and answers the message box it shows: the driver
// finds the box by its title under Xvfb, reads its text and presses OK.
#pragma once

#include <cstdint>
#include <string>

namespace velktest {

struct BoxReading {
  bool found = false;
  std::string text;
  uint32_t exitCode = 0xFFFFFFFF;
};

BoxReading RunAndAnswerBox(const std::string &arguments, const char *title);

}  // namespace velktest
