# Generation-2 encoder against peer codecs, run by bench/peers.sh: the source y4m, the encoder's
# rate points on 1 and 8 threads, decode speed, and the PSNR-Y of any decoded y4m.
velk_bench(bench_zarvocomp_gen2_peers SOURCES zarvocomp_gen2_peers.cpp LIBS velk_zarvocomp z)
# tinyexr is one header among the build machine's own; a copy in the build tree lets the cross
# compiler see it without them.
configure_file(/usr/include/tinyexr.h ${CMAKE_CURRENT_BINARY_DIR}/peers_include/tinyexr.h COPYONLY)
target_include_directories(bench_zarvocomp_gen2_peers SYSTEM PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/peers_include)
