# Direct3D 11 output and blitter, drawn under the headless display and read back.
velk_test(test_zarvo_d3dout SOURCES d3dout_test.cpp zarvo_writer.cpp LIBS velk_zarvo)
