# EXR and RLA stills: conversion kernels, the real test files, save then load, and RLA files
# assembled byte by byte.
velk_test(test_media_exr_rla SOURCES ${CMAKE_CURRENT_LIST_DIR}/exr_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/rla_test.cpp ${CMAKE_CURRENT_LIST_DIR}/media_kit.cpp
          LIBS velk_media velk_zarvo velk_foundation)
target_include_directories(test_media_exr_rla SYSTEM PRIVATE /usr/include/stb)
# The mixed-type files are written through tinyexr's own saver.
target_include_directories(test_media_exr_rla SYSTEM PRIVATE ${PROJECT_BINARY_DIR}/media/tinyexr)
