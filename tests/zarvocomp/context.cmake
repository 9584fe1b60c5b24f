# The pool's fresh-process checks run in a child process of the same executable.
velk_test(test_zarvocomp_context SOURCES pool_test.cpp intake_test.cpp estimate_test.cpp
  context_test.cpp context_kit.cpp LIBS velk_zarvocomp)
