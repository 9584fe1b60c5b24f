# Generation-2 kernels: nanoseconds per call of every kernel entry, plain against SSE2 and SSSE3.
velk_bench(zarvo_gen2_bench SOURCES zarvo_gen2_kernels.cpp LIBS velk_zarvo)
# Generation-2 decoding: frames per second by picture size, data rate and threads.
velk_bench(zarvo_gen2_decode_bench SOURCES zarvo_gen2_decode.cpp LIBS velk_zarvocomp)
# Generation-2 decoding of damaged payloads, 10,000 per frame-word variant.
velk_bench(zarvo_gen2_damaged_bench SOURCES zarvo_gen2_damaged.cpp LIBS velk_zarvocomp)
