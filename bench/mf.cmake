# Media Foundation layer: the half-float conversion in MB/s of source, and 1080p raw AVI frames
# per second read through MediaInput (the AVI is written by the bench into the temp folder).
velk_bench(mf_bench SOURCES mf_bench.cpp ${PROJECT_SOURCE_DIR}/tests/media/avi_kit.cpp
           LIBS velk_media)
target_include_directories(mf_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/media)
