# Generation-1 encoder beside generation 2: 1080p pan and zoom over a real photograph through a
# compression context at two budgets; PSNR-Y against bytes, encode and decode speed.
velk_bench(bench_zarvocomp_gen1 SOURCES zarvocomp_gen1_bench.cpp LIBS velk_zarvocomp)
target_include_directories(bench_zarvocomp_gen1 SYSTEM PRIVATE /usr/include/stb)
target_compile_definitions(bench_zarvocomp_gen1 PRIVATE VELK_TESTMEDIA="${VELK_TESTMEDIA_WINE}")
