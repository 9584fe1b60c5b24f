# MOV reader: files assembled box by box in the tests, ProRes frames from the decoder's
# test-stream generator, read through the reader itself, MediaInput and SoundInput.
velk_test(test_media_mov SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mov_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/media_kit.cpp ${CMAKE_CURRENT_SOURCE_DIR}/mov_writer.cpp
          ${PROJECT_SOURCE_DIR}/tests/prores/streamgen.cpp
          LIBS velk_media velk_zarvocomp velk_zarvo prores velk_foundation)
target_include_directories(test_media_mov PRIVATE ${PROJECT_SOURCE_DIR}/tests/prores)
target_include_directories(test_media_mov SYSTEM PRIVATE /usr/include/stb)
