# Media input pixel work: 1080p -> 720p bicubic scaling and the 1080p alpha fill, frames per
# second on 1, 2, 4 and 8 threads of a parallel-for hook.
velk_bench(media_bench SOURCES media_bench.cpp LIBS velk_media)
