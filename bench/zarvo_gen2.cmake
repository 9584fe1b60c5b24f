# Generation-2 kernels: nanoseconds per call of every kernel entry, plain against SSE2 and SSSE3.
velk_bench(zarvo_gen2_bench SOURCES zarvo_gen2_kernels.cpp LIBS velk_zarvo)
