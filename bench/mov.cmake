# ProRes MOV input: 1080p frames per second through the media input and the MOV reader beside
# the direct decode, and the open time of an hour's sample table.
velk_bench(mov_bench SOURCES mov_bench.cpp ${PROJECT_SOURCE_DIR}/tests/media/mov_kit.cpp
           ${PROJECT_SOURCE_DIR}/tests/prores/streamgen.cpp LIBS velk_media prores velk_foundation)
target_include_directories(mov_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/media ${PROJECT_SOURCE_DIR}/tests/prores)
target_include_directories(mov_bench SYSTEM PRIVATE /usr/include/stb)
