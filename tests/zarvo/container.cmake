velk_test(test_zarvo_container SOURCES container_test.cpp zarvo_writer.cpp LIBS velk_zarvo)
velk_test(test_zarvo_handle SOURCES handle_test.cpp io_test.cpp zarvo_writer.cpp zarvo_testkit.cpp LIBS velk_zarvo)
