velk_test(test_media_kit SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/kit_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/damaged_input_test.cpp LIBS velk_media z)
target_include_directories(test_media_kit SYSTEM PRIVATE /usr/include/stb)
target_compile_definitions(test_media_kit PRIVATE VELK_KIT_REFS="Z:${CMAKE_CURRENT_SOURCE_DIR}/kit_refs")
