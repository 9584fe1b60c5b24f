# Foundation benchmarks: FileStream throughput and PrioTree cost against the standard library.
velk_bench(bench_foundation SOURCES foundation_bench.cpp LIBS velk_foundation)
