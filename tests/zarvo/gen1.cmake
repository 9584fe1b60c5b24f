# Generation-1 transform toolkit, plane syntax and decoder.
velk_test(test_zarvo_gen1 SOURCES gen1_toolkit_test.cpp gen1_syntax_test.cpp gen1_decode_test.cpp
          gen1_stream_test.cpp gen1_plane_writer.cpp zarvo_writer.cpp LIBS velk_zarvo)
