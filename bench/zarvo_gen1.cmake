# Generation-1 decoding: frames per second at 1920x1080, whole frames on one thread and the luma
# and chroma jobs on two.
velk_bench(zarvo_gen1_decode_bench SOURCES zarvo_gen1_decode.cpp
           ${CMAKE_CURRENT_SOURCE_DIR}/../tests/zarvo/gen1_plane_writer.cpp LIBS velk_zarvo)
