velk_bench(bench_zarvocomp SOURCES zarvocomp_bench.cpp LIBS velk_zarvocomp)
