velk_bench(bench_zarvoc SOURCES zarvoc_bench.cpp $<TARGET_OBJECTS:velk_resources>
           LIBS velk_tools velk_media velk_zarvocomp velk_zarvo velk_foundation)
target_include_directories(bench_zarvoc SYSTEM PRIVATE /usr/include/stb)
velk_bench(bench_zarvoplay SOURCES zarvoplay_bench.cpp $<TARGET_OBJECTS:velk_resources>
           LIBS velk_tools velk_media velk_zarvocomp velk_zarvo velk_foundation)
target_include_directories(bench_zarvoplay SYSTEM PRIVATE /usr/include/stb)
