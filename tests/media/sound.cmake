# Sound input: WAV, headerless, list, sequence and Zarvo-track sources, conversion, normalisation
# and volume. Zarvo files with sound are written through the encoding library's test kit.
velk_test(test_media_sound SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sound_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/media_kit.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/../zarvocomp/context_kit.cpp
          LIBS velk_media velk_zarvocomp velk_zarvo velk_foundation)
# The fixtures made by tests/media/data/make_sox_wavs.sh, seen from wine.
target_compile_definitions(test_media_sound PRIVATE
                           VELK_SOUND_DATA="Z:${CMAKE_CURRENT_SOURCE_DIR}/data")
