// The system-information tool: its lines are built from plain records of values, which the
// collectors fill from the machine, so that every naming table can be checked without one.
#pragma once

#include <cstddef>
#include <cstdint>

// The operating system's facts as the description reads them.
struct VelkSIOsFacts {
  int nt;                    // the NT platform
  uint32_t major, minor;     // true version (6.2 already corrected)
  uint32_t build;            // build number
  uint32_t revision;         // 0 when unknown
  uint32_t productType;      // 1 workstation, else server
  uint32_t suiteMask;
  int hasProductInfo;        // GetProductInfo exists
  uint32_t edition;          // its product type
  int r2;                    // the Server 2003 R2 system metric
  uint32_t architecture;     // 9 x64, 6 Itanium
  char servicePack[128];
  char displayVersion[64];
};

// The description of the facts (at most size - 1 characters, cut at 255); -1 with an empty text
// for a system that is not NT above version 4.
int VelkSIOsText(const VelkSIOsFacts *f, char *text, size_t size);
// The release number of a Windows 10 build (1507 ... 1909), 0 for any other build.
uint32_t VelkSIReleaseOfBuild(uint32_t build);
// Collects the facts of this machine and describes them; size at most 256.
int VelkSIDescribeOs(char *text, size_t size);
// Major, minor and build << 16 (with the revision in the low bits from user32's file version).
int VelkSIGetOsVersion(uint32_t *major, uint32_t *minor, uint32_t *build);

struct VelkSITopology {
  uint32_t cpus, sockets, cores, hyperthreads;
};
// From the processor records: packages and core records, each counted up to the logical count.
VelkSITopology VelkSITopologyFromRecords(uint32_t logical, uint32_t packages, uint32_t cores);
// Without the records: halves when cpuid reports hyper-threading.
VelkSITopology VelkSITopologyFromCpuid(uint32_t logical, int hyperThreading);
void VelkSITopologyText(const VelkSITopology *t, char *text, size_t size);
int VelkSIDescribeCpuTopology(char *text, size_t size);

int VelkSIReadBiosValue(char *text, size_t size);
int VelkSIDescribeDisplays(char *text, size_t size);
int VelkSIDescribeAudio(char *text, size_t size);

// Removes every blank followed by another blank or by the end of the text.
void VelkSICollapseSpaces(char *text);
// The number with ',' between groups of three digits, in the next of 16 rotating buffers.
const char *VelkSIFormatMegabytes(int64_t number);

// The whole report, lines joined with "\n".
void VelkSIBuildReport(char *text, size_t size);
