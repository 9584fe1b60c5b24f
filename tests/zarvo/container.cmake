velk_test(test_zarvo_container SOURCES container_test.cpp zarvo_writer.cpp LIBS velk_zarvo)
