// Stands in for DrostPlw.exe: writes its command line to drostplw_args.txt in its working folder.
#include <windows.h>

#include <cstdio>

int main()
{
  FILE *f = std::fopen("drostplw_args.txt", "wb");
  if (!f)
    return 1;
  std::fputs(GetCommandLineA(), f);
  std::fclose(f);
  return 0;
}
