velk_bench(bench_platform SOURCES platform_bench.cpp LIBS velk_foundation)
