# The analyzer: milliseconds per frame for 1, 4 and 8 files of 10,000 to 500,000 frames, and the
# load time of a 100,000-frame file.
velk_bench(velkana_bench SOURCES velkana_bench.cpp ${PROJECT_SOURCE_DIR}/tests/zarvo/zarvo_writer.cpp
           LIBS velk_analyzer velk_media velk_zarvo velk_foundation)
target_include_directories(velkana_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/zarvo)
