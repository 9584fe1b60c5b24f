# Generation-2 encoder on the pool: per-thread block timelines of the passes, one thread against
# several in the same minutes.
velk_bench(bench_zarvocomp_gen2_threads SOURCES zarvocomp_gen2_threads.cpp LIBS velk_zarvocomp)
