# Cross-process reading: exchanges and frames per second through a reading server beside the
# bench (the companion's sources built 64-bit with the tests' fake QuickTime), and the same
# frames decoded directly in the process.
velk_bench(xproc_bench SOURCES xproc_bench.cpp ${PROJECT_SOURCE_DIR}/tests/tools/drost_kit.cpp
           ${PROJECT_SOURCE_DIR}/tests/companion32/xproc_fake_qt.cpp
           LIBS velk_media velk_companion32 velk_drost)
target_include_directories(xproc_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/tools)
add_executable(velk32_bench_server WIN32 ${PROJECT_SOURCE_DIR}/companion32/winmain32.cpp
               ${PROJECT_SOURCE_DIR}/tests/companion32/xproc_fake_qt.cpp)
target_compile_options(velk32_bench_server PRIVATE ${VELK_WARNINGS})
target_include_directories(velk32_bench_server PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(velk32_bench_server PRIVATE velk_companion32)
set_target_properties(velk32_bench_server PROPERTIES OUTPUT_NAME VelkVideo32
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(xproc_bench velk32_bench_server)
