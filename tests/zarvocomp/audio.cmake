# Audio encoder: encode then decode across versions, rates and levels, on synthetic and real sound.
velk_test(test_zarvocomp_audio SOURCES audio_test.cpp audio_kit.cpp LIBS velk_zarvocomp)
# Sound through whole files: compression contexts with the real encoders, separate track
# decoding, and mixing sound into finished files.
velk_test(test_zarvocomp_sound SOURCES sound_test.cpp audio_kit.cpp context_kit.cpp LIBS velk_zarvocomp)
