# Drosset compressor: frames per second of both passes at 320 x 240 and 640 x 480, PSNR and the
# rate reached against the asked data rate on a pan over a photograph palettised with /Z2, and the
# sound packing of a WAV file; bench/drost_peers.sh runs it beside gifsicle and flac.
velk_bench(drostcomp_bench SOURCES drostcomp_bench.cpp ${PROJECT_SOURCE_DIR}/tests/tools/drostfile_kit.cpp
           LIBS velk_tools velk_media velk_zarvocomp velk_zarvo velk_drost velk_foundation)
target_include_directories(drostcomp_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/tools)
target_include_directories(drostcomp_bench SYSTEM PRIVATE /usr/include/stb)
