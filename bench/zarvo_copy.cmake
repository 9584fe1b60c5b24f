# Copy to caller pixel buffers: Mpixel/s per format at 1080p, SSE2 and plain (bench/copy_peer.sh
# runs it beside libyuv); decoding through the asynchronous threads with 1, 2, 4 and 8 threads.
velk_bench(zarvo_copy_bench SOURCES zarvo_copy_bench.cpp LIBS velk_zarvo)
velk_bench(zarvo_async_bench SOURCES zarvo_async_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/zarvo/gen2_file.cpp LIBS velk_zarvocomp)
