velk_test(test_zarvo_copy SOURCES copy_test.cpp copy_entry_test.cpp zarvo_writer.cpp zarvo_testkit.cpp LIBS velk_zarvo)
