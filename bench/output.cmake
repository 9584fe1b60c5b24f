# The converter: frames per second from a 1080p PNG sequence to PNG, JPEG, TIFF, EXR and GIF on
# one thread (bench/output_peers.sh runs ImageMagick on the same frames beside it).
velk_bench(bench_zarvoconv SOURCES zarvoconv_bench.cpp $<TARGET_OBJECTS:velk_resources>
           LIBS velk_tools velk_media velk_zarvocomp velk_zarvo velk_foundation)
