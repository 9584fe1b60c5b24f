velk_test(test_media_input SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/input_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/guard_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/media_kit.cpp
          LIBS velk_media velk_zarvocomp velk_zarvo velk_foundation)
