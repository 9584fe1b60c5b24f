# Subtitles: parsing, lookups and loading through a handle.
velk_test(test_zarvo_subtitles SOURCES subtitle_test.cpp zarvo_writer.cpp LIBS velk_zarvo)
