# Sound playback: the "Zarvo Snd" thread's share of one processor while 8 tracks play through
# each output the system provides.
velk_bench(bench_zarvo_sound SOURCES zarvo_sound_bench.cpp ${PROJECT_SOURCE_DIR}/tests/zarvo/sound_kit.cpp
  ${PROJECT_SOURCE_DIR}/tests/zarvocomp/audio_kit.cpp ${PROJECT_SOURCE_DIR}/tests/zarvocomp/context_kit.cpp
  LIBS velk_zarvocomp gtest)
target_include_directories(bench_zarvo_sound PRIVATE ${PROJECT_SOURCE_DIR}/tests/zarvo ${PROJECT_SOURCE_DIR}/tests)
