# Zarvo decoding library: the IO provider's sustained read rate against a plain sequential read.
velk_bench(zarvo_io_bench SOURCES zarvo_io_bench.cpp ${PROJECT_SOURCE_DIR}/tests/zarvo/zarvo_writer.cpp
  LIBS velk_zarvo)
target_include_directories(zarvo_io_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/zarvo)
