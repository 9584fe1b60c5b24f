// The worker pool of one decoder and the small Win32 thread layer beneath it (threads started
// suspended, an owner-remembering lock, condition variables), plus the processor queries.
#pragma once

#include <windows.h>

#include <cstdint>

#include "prores/prores.h"

// In-process lock and condition (no kernel object, see threads.cpp); not recursive.
struct ProResMutex {
  SRWLOCK lock;
  int32_t owner;  // thread that last asked for the lock (for the failure text only)
};

struct ProResCond {
  CONDITION_VARIABLE variable;
};

struct ProResThread {
  uint32_t id;
  HANDLE handle;
  int64_t result;
};

// Error numbers of the thread layer.
enum { PRT_OK = 0, PRT_NULL_OBJECT = 12, PRT_FAILED = 22 };

int ProResThreadStart(ProResThread *t, int64_t (*fn)(void *), void *arg);
int ProResThreadJoin(ProResThread *t, int64_t *result);
void ProResThreadExit(int64_t code);
int ProResMutexInit(ProResMutex *m);
int ProResMutexLock(ProResMutex *m);
int ProResMutexUnlock(ProResMutex *m);
int ProResMutexDestroy(ProResMutex *m);
int ProResCondInit(ProResCond *c);
int ProResCondDestroy(ProResCond *c);
int ProResCondWait(ProResCond *c, ProResMutex *m);
int ProResCondBroadcast(ProResCond *c);
int ProResCondSignal(ProResCond *c);

struct ProResDecoder;
struct ProResSliceJob;

struct alignas(64) ProResPool {
  int32_t threadCount;
  int32_t workerCount;
  int32_t idleCount;
  ProResThread *threads;
  ProResMutex mutex;
  ProResCond work;
  ProResCond allIdle;
  uint8_t waiting;
  ProResSliceJob *jobCursor;
  ProResSliceJob *jobEnd;
  volatile LONG jobsTaken;  // of the published range, counted without the mutex
  uint8_t stop;
  uint8_t failure;
  ProResThreadStartHook *startHook;
  ProResDecoder *decoder;  // whose jobs the workers run
};

ProResPool *ProResPoolCreate(int32_t count, ProResThreadStartHook *startHook, ProResDecoder *decoder);
void ProResPoolDestroy(ProResPool *pool);
// Publishes [first, end) to the workers and sleeps until all of them are idle again.
void ProResPoolRun(ProResPool *pool, ProResSliceJob *first, ProResSliceJob *end);
int64_t ProResPoolWorker(void *pool);

int32_t ProResActiveProcessorCount(void);
int32_t ProResHasAvx(void);
bool ProResHasSse2(void);
bool ProResIsKnownFourcc(uint32_t codec);
bool ProResIs444Fourcc(uint32_t codec);
int32_t ProResFourccFamily(uint32_t codec);
