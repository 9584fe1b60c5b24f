# Launcher benchmarks: numbered-sequence detection against listing the same folder.
velk_bench(bench_launcher SOURCES launcher_bench.cpp LIBS velk_launcher velk_tools velk_media
           velk_zarvocomp velk_zarvo prores velk_foundation)
