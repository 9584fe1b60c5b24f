/* Stand-in for DrostPlw.exe: appends its whole command line and a newline to the file named by
   VELK_STANDIN_LOG, then ends with 0. */
#include <windows.h>

#include <stdio.h>

int main(void)
{
  char path[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("VELK_STANDIN_LOG", path, sizeof path);
  if (n == 0 || n >= sizeof path)
    return 1;
  FILE *f = fopen(path, "ab");
  if (!f)
    return 1;
  fprintf(f, "%s\n", GetCommandLineA());
  fclose(f);
  return 0;
}
