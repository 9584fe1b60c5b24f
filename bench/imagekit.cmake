# Imaging kit: decode speed of still images of the test media (megapixels a second) and of the
# LZW TIFF, GIF and JPEG writers.
velk_bench(imagekit_bench SOURCES imagekit_bench.cpp LIBS velk_media)
