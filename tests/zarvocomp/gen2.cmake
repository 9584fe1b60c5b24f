# Generation-2 encoder: kernel checker, transform, rate model, coefficient coding, frame layout and inter frames.
velk_test(test_zarvocomp_gen2 SOURCES gen2_checkasm_test.cpp gen2_enc_test.cpp gen2_rate_test.cpp gen2_coef_test.cpp gen2_frame_test.cpp gen2_context_test.cpp gen2_layout_test.cpp gen2_inter_test.cpp LIBS velk_zarvocomp)
target_include_directories(test_zarvocomp_gen2 SYSTEM PRIVATE /usr/include/stb)
# Generation-2 closed loop through finished files and HDR colours back through the player's inverse.
velk_test(test_zarvocomp_gen2_loop SOURCES gen2_closedloop_test.cpp gen2_hdr_test.cpp gen2_golden_test.cpp LIBS velk_zarvocomp)
target_include_directories(test_zarvocomp_gen2_loop SYSTEM PRIVATE /usr/include/stb)
# Generation-2 motion search: vector coding against the decoder, half-pel planes, true motion on a pan.
velk_test(test_zarvocomp_gen2_motion SOURCES gen2_motion_test.cpp LIBS velk_zarvocomp)
target_include_directories(test_zarvocomp_gen2_motion SYSTEM PRIVATE /usr/include/stb)
