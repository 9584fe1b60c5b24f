# Audio encoder: encode then decode across versions, rates and levels, on synthetic and real sound.
velk_test(test_zarvocomp_audio SOURCES audio_test.cpp audio_kit.cpp LIBS velk_zarvocomp)
