# The analyzer's window layer and fonts: pure parts in test_qlxp, a real window under Xvfb in test_qlxp_window.
velk_test(test_qlxp SOURCES ${CMAKE_CURRENT_LIST_DIR}/qlxp_pure_test.cpp ${CMAKE_CURRENT_LIST_DIR}/velkana_text_test.cpp
          LIBS velk_analyzer velk_qlxp)
velk_test(test_qlxp_window TIMEOUT 300 SOURCES ${CMAKE_CURRENT_LIST_DIR}/qlxp_window_test.cpp
          LIBS velk_analyzer velk_qlxp ole32)
# Synthetic keys and clicks go to the foreground window: no other window test runs beside it.
if(VELK_RUN_TESTS)
  set_tests_properties(test_qlxp_window PROPERTIES RUN_SERIAL ON)
endif()
