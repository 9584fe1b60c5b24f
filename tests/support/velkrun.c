/* Windows-side process runner for test scripts: runs the command line given after its own
   name, waits, prints "exit code: N" with the full 32-bit code, and exits with that code. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

/* The command line with our own program name skipped (quoted or plain). */
static char *SkipProgramName(char *line)
{
  if (*line == '"') {
    line++;
    while (*line && *line != '"')
      line++;
    if (*line)
      line++;
  } else {
    while (*line && *line != ' ' && *line != '\t')
      line++;
  }
  while (*line == ' ' || *line == '\t')
    line++;
  return line;
}

int main(void)
{
  char *command = SkipProgramName(GetCommandLineA());
  if (!*command) {
    fprintf(stderr, "usage: velkrun program [arguments]\n");
    return 2;
  }
  STARTUPINFOA si;
  PROCESS_INFORMATION pi;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  if (!CreateProcessA(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
    fprintf(stderr, "velkrun: cannot start '%s' (error %lu)\n", command, GetLastError());
    return 2;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  printf("exit code: %lu\n", code);
  fflush(stdout);
  return (int)code;
}
