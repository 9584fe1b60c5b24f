# Sound codec: encode and decode speed in multiples of real time for 48 kHz stereo on one core,
# with both transform tables, and bit rate with SNR per level; bench/audio_peers.sh adds opus and
# vorbis on the same clip.
velk_bench(bench_zarvo_audio SOURCES zarvo_audio_bench.cpp ${PROJECT_SOURCE_DIR}/tests/zarvocomp/audio_kit.cpp
  LIBS velk_zarvocomp)
target_include_directories(bench_zarvo_audio PRIVATE ${PROJECT_SOURCE_DIR}/tests/zarvocomp)
target_compile_definitions(bench_zarvo_audio PRIVATE VELK_TESTMEDIA="${VELK_TESTMEDIA_WINE}")
