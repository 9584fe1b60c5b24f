# Sound input: WAV, headerless, list and sequence sources, conversion, normalisation and volume.
velk_test(test_media_sound SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sound_test.cpp
          LIBS velk_media velk_zarvo velk_foundation)
