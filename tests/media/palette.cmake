velk_test(test_media_palette SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/palette_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/palette_core_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/media_kit.cpp
          LIBS velk_media velk_zarvocomp velk_zarvo velk_foundation)
target_include_directories(test_media_palette SYSTEM PRIVATE /usr/include/stb)
