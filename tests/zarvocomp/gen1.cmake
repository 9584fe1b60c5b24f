# Generation-1 encoder: code-table choice, choice lists and allocation, analysis, plane coder.
velk_test(test_zarvocomp_gen1 SOURCES gen1_enc_test.cpp LIBS velk_zarvocomp)
# Generation-1 closed loop through finished files and thread-count independence.
velk_test(test_zarvocomp_gen1_loop SOURCES gen1_loop_test.cpp LIBS velk_zarvocomp)
target_include_directories(test_zarvocomp_gen1_loop SYSTEM PRIVATE /usr/include/stb)
