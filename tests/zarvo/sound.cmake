# Sound playback: the track service and sound thread through a recording output, each output's
# underrun and rate logic on scripted device states, and files played live through every output.
velk_test(test_zarvo_sound SOURCES sound_test.cpp sound_output_test.cpp sound_kit.cpp zarvo_writer.cpp
          ../zarvocomp/audio_kit.cpp ../zarvocomp/context_kit.cpp LIBS velk_zarvocomp)
