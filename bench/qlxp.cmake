velk_bench(bench_qlxp SOURCES qlxp_bench.cpp LIBS velk_analyzer velk_qlxp)
