# The analyzer: its data, view arithmetic and drawing without a window.
velk_test(test_velkana_view SOURCES ${CMAKE_CURRENT_LIST_DIR}/velkana_view_test.cpp
          LIBS velk_analyzer velk_media velk_foundation)

# Frame sizes of files our compressor wrote, damaged files, and VelkVideo64 velkana on the screen.
velk_test(test_velkana_program TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/velkana_program_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/media/media_kit.cpp
  LIBS velk_analyzer velk_media velk_zarvocomp velk_zarvo velk_foundation)
target_include_directories(test_velkana_program PRIVATE ${PROJECT_SOURCE_DIR}/tests/media)
if(TARGET VelkVideo64)
  add_dependencies(test_velkana_program VelkVideo64)
endif()
# It reads the analyzer's pixels from the screen and sends it keys: no other window test beside it.
if(VELK_RUN_TESTS)
  set_tests_properties(test_velkana_program PROPERTIES RUN_SERIAL ON)
endif()
