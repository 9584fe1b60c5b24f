# Generation-2 motion search: half-pel planes on 1 and 8 threads, block searches per second over a
# 1080p pan of a real photograph with plain, SSE2 and SSSE3 cost kernels, and the true-vector rate.
velk_bench(bench_zarvocomp_gen2_motion SOURCES zarvocomp_gen2_motion.cpp LIBS velk_zarvocomp)
target_include_directories(bench_zarvocomp_gen2_motion SYSTEM PRIVATE /usr/include/stb)
target_compile_definitions(bench_zarvocomp_gen2_motion PRIVATE VELK_TESTMEDIA="${VELK_TESTMEDIA_WINE}")
