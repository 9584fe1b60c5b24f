# Output writers: naming, conversions and every still kind written then read back.
velk_test(test_media_output SOURCES ${CMAKE_CURRENT_LIST_DIR}/output_test.cpp ${CMAKE_CURRENT_LIST_DIR}/media_kit.cpp
          LIBS velk_media velk_zarvo prores velk_foundation)
