# The launcher's packer (MB/s beside a plain copy) and the batch editor's cost per trivial job.
velk_bench(bench_launcher_tools SOURCES launcher_tools_bench.cpp $<TARGET_OBJECTS:velk_resources>
           LIBS velk_launcher velk_tools velk_media velk_zarvocomp velk_zarvo prores velk_foundation)
