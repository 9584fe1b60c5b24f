# Drosset frame decoding: frames per second at three sizes into 8-bit and 16-bit targets with both
# bit-reader widths, on frames of random block runs from the tests' stream writer.
velk_bench(drost_bench SOURCES drost_bench.cpp ${PROJECT_SOURCE_DIR}/tests/tools/drost_kit.cpp LIBS velk_drost)
target_include_directories(drost_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/tools)
