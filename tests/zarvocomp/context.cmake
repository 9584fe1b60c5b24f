# The pool test comes first: it checks the thread counts of a process whose pool is still fresh.
velk_test(test_zarvocomp_context SOURCES pool_test.cpp intake_test.cpp estimate_test.cpp
  LIBS velk_zarvocomp)
