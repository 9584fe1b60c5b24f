# ProRes decoder: frames per second for 4:2:2 frames at 1080p and 2160p, by worker count,
# transform (fixed-point against float) and kernel level (plain against vector).
velk_bench(prores_bench SOURCES prores_bench.cpp ${PROJECT_SOURCE_DIR}/tests/prores/streamgen.cpp LIBS prores)
target_include_directories(prores_bench SYSTEM PRIVATE /usr/include/stb ${PROJECT_SOURCE_DIR}/tests/prores)
