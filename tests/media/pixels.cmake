velk_test(test_media_pixels
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pixels_readers_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/pixels_filters_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/pixels_scaler_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/pixels_alphafill_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/pixels_testhook.cpp
  LIBS velk_media)
