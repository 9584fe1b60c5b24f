velk_test(test_zarvo_features SOURCES features_test.cpp LIBS velk_zarvo)
