# Media Foundation layer: raw AVI and float WAV fixtures written by the tests, read back through
# MediaInput and SoundInput; the writer through a recording sink writer.
velk_test(test_media_mf SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mf_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/avi_kit.cpp ${CMAKE_CURRENT_SOURCE_DIR}/media_kit.cpp
          LIBS velk_media velk_zarvocomp velk_zarvo velk_foundation mfuuid)
