velk_bench(bench_zarvomix SOURCES zarvomix_bench.cpp $<TARGET_OBJECTS:velk_resources>
           LIBS velk_tools velk_media velk_zarvocomp velk_zarvo velk_foundation)
