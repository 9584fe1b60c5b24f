# Generation-2 encoder: 1080p pan over a real photograph, all-key and key-then-inter, encode and decode speed,
# passes, bits against budget and PSNR-Y; cost kernels plain against SSE2 and SSSE3.
velk_bench(bench_zarvocomp_gen2 SOURCES zarvocomp_gen2_bench.cpp LIBS velk_zarvocomp)
target_include_directories(bench_zarvocomp_gen2 SYSTEM PRIVATE /usr/include/stb)
target_compile_definitions(bench_zarvocomp_gen2 PRIVATE VELK_TESTMEDIA="${VELK_TESTMEDIA_WINE}")
