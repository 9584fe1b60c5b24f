# EXR and RLA stills: 1080p EXR load (uncompressed, ZIP, PIZ) and save, the interleave kernels
# against the plain conversion, and RLA decodes of the 512 x 512 test files.
velk_bench(exr_rla_bench SOURCES exr_rla_bench.cpp LIBS velk_media velk_foundation)
target_include_directories(exr_rla_bench SYSTEM PRIVATE ${PROJECT_BINARY_DIR}/media/tinyexr)
target_compile_definitions(exr_rla_bench PRIVATE VELK_TESTMEDIA="${VELK_TESTMEDIA_WINE}")
