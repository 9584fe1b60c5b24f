velk_test(test_media_input SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/input_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/guard_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/media_kit.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/still_test.cpp
          LIBS velk_media velk_zarvocomp velk_zarvo velk_foundation)
target_include_directories(test_media_input SYSTEM PRIVATE /usr/include/stb)
target_compile_definitions(test_media_input PRIVATE VELK_KIT_REFS="Z:${CMAKE_CURRENT_SOURCE_DIR}/kit_refs")
