# Copy to caller pixel buffers: Mpixel/s per format at 1080p, SSE2 and plain (bench/copy_peer.sh
# runs it beside libyuv); decoding through the asynchronous threads with 1, 2, 4 and 8 threads.
velk_bench(zarvo_copy_bench SOURCES zarvo_copy_bench.cpp LIBS velk_zarvo)
velk_bench(zarvo_async_bench SOURCES zarvo_async_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/zarvo/gen2_file.cpp LIBS velk_zarvocomp)
# Where a many-thread decode of existing files goes: whole-frame calls, the asynchronous threads,
# a spinning pool, the hand-offs alone (empty jobs) and each slice job timed alone.
velk_bench(zarvo_async_handoff_bench SOURCES zarvo_async_handoff.cpp LIBS velk_zarvo)
