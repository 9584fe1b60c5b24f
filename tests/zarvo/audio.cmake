# Sound: transforms, the packet decoder with hand-assembled blocks, separate track decoding.
velk_test(test_zarvo_audio SOURCES audio_fft_test.cpp audio_decode_test.cpp LIBS velk_zarvo)
