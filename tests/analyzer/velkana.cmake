# The analyzer: its data, view arithmetic and drawing without a window.
velk_test(test_velkana_view SOURCES ${CMAKE_CURRENT_LIST_DIR}/velkana_view_test.cpp
          LIBS velk_analyzer velk_media velk_foundation)
