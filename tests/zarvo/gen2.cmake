# Generation-2 kernels, transforms and bitstream syntax.
velk_test(test_zarvo_gen2_checkasm SOURCES gen2_checkasm_test.cpp LIBS velk_zarvo)
velk_test(test_zarvo_gen2 SOURCES gen2_dsp_test.cpp gen2_loopfilter_test.cpp LIBS velk_zarvo)
velk_test(test_zarvo_gen2_syntax SOURCES gen2_syntax_test.cpp gen2_frame_syntax_test.cpp gen2_decode_test.cpp gen2_stream_test.cpp gen2_hash_test.cpp gen2_handmade_test.cpp zarvo_writer.cpp LIBS velk_zarvocomp TIMEOUT 1200)
# A look at what a stream decodes to: gen2_topng file.zv2 outdir [first] [count].
velk_program(gen2_topng SOURCES gen2_topng.cpp LIBS velk_zarvo CONSOLE)
target_include_directories(gen2_topng SYSTEM PRIVATE /usr/include/stb)
