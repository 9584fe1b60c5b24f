/* Stand-in program for the batch editor's tests: sleeps for the milliseconds of its second
   argument, then ends with the code of its first. */
#include <windows.h>

#include <stdlib.h>

int main(int argc, char **argv)
{
  if (argc > 2)
    Sleep((DWORD)atoi(argv[2]));
  return argc > 1 ? atoi(argv[1]) : 0;
}
