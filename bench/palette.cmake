# Palette output: milliseconds per palette (a 1080p photo, a 60-frame analysis) with the PSNR at
# 256 colours, and the dither prefilter's speed per source form; palette_peers.sh runs it beside
# pngquant and ImageMagick on the same frame.
velk_bench(palette_bench SOURCES palette_bench.cpp LIBS velk_media)
target_include_directories(palette_bench SYSTEM PRIVATE /usr/include/stb)
