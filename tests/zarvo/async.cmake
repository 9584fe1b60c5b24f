# Asynchronous decoding threads over files coded by the generation-2 encoder.
velk_test(test_zarvo_async SOURCES async_test.cpp gen2_file.cpp zarvo_testkit.cpp LIBS velk_zarvocomp)
